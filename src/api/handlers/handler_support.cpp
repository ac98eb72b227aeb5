#include "api/handlers/handler_support.h"

#include "api/json_response.h"
#include "api/secret_mask.h"

namespace kestrova::api::handlers {

void answer_catalogue_error(Response& response, const Error& error) {
  write_error_json(response, 500, "INTERNAL_ERROR", error.message());
}

void answer_validation_error(Response& response, std::string_view message) {
  write_error_json(response, 400, "VALIDATION_ERROR", message);
}

void answer_message(Response& response, std::string_view message) {
  common::JsonWriter out;
  out.begin_object().key("message").string(message).end_object();
  write_json(response, 200, std::move(out).finish());
}

std::string api_time_or_empty(const catalogue::OptTime& time) {
  return time ? common::format_api_time(*time) : std::string();
}

std::optional<std::string> null_if_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

Result<std::string> stored_config(const std::optional<nlohmann::json>& received) {
  if (!received) return std::string("null");
  return common::encode_json(*received);
}

void write_config(common::JsonWriter& out, const std::optional<std::string>& stored) {
  auto shown = mask_secrets(stored);
  if (shown) {
    out.raw(*shown);
  } else {
    out.null();
  }
}

}  // namespace kestrova::api::handlers
