#include "api/handlers/log_json.h"

#include <optional>
#include <string>

#include "api/handlers/handler_support.h"
#include "api/json_decode.h"

namespace kestrova::api::handlers {

namespace {

// A stored details object; anything that is not a JSON object shows as {}.
void write_details(common::JsonWriter& out, const std::optional<std::string>& stored) {
  if (stored) {
    auto document = decode_json_document(*stored);
    if (document && document->is_object()) {
      out.value(*document);
      return;
    }
  }
  out.begin_object().end_object();
}

}  // namespace

void write_log_line(common::JsonWriter& out, const catalogue::IntegrationLog& line) {
  out.begin_object();
  out.key("id").number(line.id);
  out.key("integration_id").number(line.integration_id.value_or(0));
  out.key("level").string(line.level);
  out.key("message").string(line.message);
  out.key("strategy_type").string(line.strategy_type.value_or(""));
  out.key("metadata");
  write_details(out, line.metadata);
  out.key("error");
  write_details(out, line.error);
  // Shown as the 32-bit number the column has always been read as.
  out.key("duration").number(static_cast<std::int32_t>(line.duration.value_or(0)));
  out.key("created_at").string(api_time_or_empty(line.created_at));
  out.end_object();
}

}  // namespace kestrova::api::handlers
