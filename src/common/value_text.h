#pragma once
// Natural text of loosely typed values, as log lines print them: a map as
// "map[a:1 b:[]]" with keys sorted, a list as "[x y]", numbers in their
// shortest form, strings bare, null as "<nil>".

#include <string>

#include <nlohmann/json.hpp>

namespace kestrova::common {

std::string format_value(const nlohmann::json& value);

}  // namespace kestrova::common
