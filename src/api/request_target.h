#pragma once
// Reading the request target ("/api/logs?page=2&level=error") into the
// decoded path and query parameters the router and handlers work with.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace kestrova::api {

struct RequestTarget {
  std::string path;  // percent-decoded
  std::vector<std::pair<std::string, std::string>> query;
};

// Fails when the path holds a malformed percent escape. Query pairs with a
// malformed escape are left out; "+" in the query reads as a space.
Result<RequestTarget> parse_request_target(std::string_view target);

// Percent-decodes `text`; fails on a "%" not followed by two hex digits.
Result<std::string> percent_decode(std::string_view text, bool plus_is_space);

}  // namespace kestrova::api
