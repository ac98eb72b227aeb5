#pragma once
// JSON text read back into a document that is written out again with its
// object members in ascending key order and every number as a double.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrova::api::handlers {

// The document, or nullopt when the text is not one whole JSON value.
std::optional<nlohmann::json> parse_json_document(std::string_view text);

}  // namespace kestrova::api::handlers
