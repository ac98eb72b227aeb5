#pragma once
// Plain-text answers: the router's 404 and the few failures that are
// reported as text rather than as the JSON error envelope.

#include <string_view>

#include "api/http_types.h"

namespace kestrova::api {

// Status, Content-Type "text/plain; charset=utf-8", body `message` + "\n".
void write_plain_text(Response& response, int status, std::string_view message);

// The router's answer for a path nothing is registered for.
void write_not_found(Response& response);

}  // namespace kestrova::api
