#pragma once
// Query components of the addresses the shop clients build.

#include <string>
#include <string_view>

namespace kestrova::common {

// Percent-encodes text for a query component: unreserved characters stay,
// a space becomes "+", every other byte "%XX".
std::string query_escape(std::string_view text);

}  // namespace kestrova::common
