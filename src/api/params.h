#pragma once
// Numbers read from request paths and query strings.

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/http_types.h"
#include "common/error.h"

namespace kestrova::api {

// A decimal 32-bit signed integer: an optional leading + or -, then one or
// more digits (leading zeros allowed), nothing else, from -2147483648 to
// 2147483647. Anything else is an error.
Result<std::int32_t> parse_query_int32(std::string_view text);

// The {id} segment of the matched route under the rules above.
Result<std::int32_t> parse_id_param(const Request& request);

// parse_id_param; on failure answers 400 VALIDATION_ERROR
// "Invalid ID parameter" and returns nullopt.
std::optional<std::int32_t> id_param_or_answer(const Request& request, Response& response);

}  // namespace kestrova::api
