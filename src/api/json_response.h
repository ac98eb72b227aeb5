#pragma once
// JSON answers: status, Content-Type "application/json" (no charset) and the
// encoded body followed by one line break.

#include <string>
#include <string_view>

#include "api/http_types.h"
#include "common/error.h"

namespace kestrova::api {

// Answers `status` with the JSON text `encoded` + "\n". An encoding failure
// (an error value) still sends the status, with an empty body: the status is
// committed before the body is known to be writable. Pass the result of
// common::encode_json or JsonWriter::finish, or ready JSON text.
void write_json(Response& response, int status, const Result<std::string>& encoded);

// The error envelope {"code":...,"message":...}.
void write_error_json(Response& response, int status, std::string_view code,
                      std::string_view message);

// The health probe: 200 with exactly {"status":"healthy"}, no line break.
void health_probe(Request& request, Response& response);

}  // namespace kestrova::api
