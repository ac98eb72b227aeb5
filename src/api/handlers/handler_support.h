#pragma once
// Small pieces that the endpoint handlers share: the catalogue failure
// answer, the API forms of stored times, descriptions and settings objects.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/http_types.h"
#include "catalogue/records.h"
#include "common/error.h"
#include "common/json_writer.h"

namespace kestrova::api::handlers {

// 500 INTERNAL_ERROR with the catalogue's own text.
void answer_catalogue_error(Response& response, const Error& error);

// 400 VALIDATION_ERROR with `message`.
void answer_validation_error(Response& response, std::string_view message);

// 200 {"message": message}.
void answer_message(Response& response, std::string_view message);

// API time text of a stored time; "" for NULL.
std::string api_time_or_empty(const catalogue::OptTime& time);

// NULL for "", otherwise the text (descriptions are stored this way).
std::optional<std::string> null_if_empty(std::string text);

// A received settings object as it is stored: compact, members in ascending
// key order at every level, numbers as doubles; absent or null gives the
// JSON text null.
Result<std::string> stored_config(const std::optional<nlohmann::json>& received);

// A stored settings object as responses show it: credentials masked, white
// space removed; NULL gives null. Text that is not JSON fails the writer.
void write_config(common::JsonWriter& out, const std::optional<std::string>& stored);

}  // namespace kestrova::api::handlers
