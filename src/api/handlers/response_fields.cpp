/*
 * Each writer puts exactly one JSON value, the stored one or null, so a caller that has just
 * written a key can hand over an optional without testing it first.
 */
#include "api/handlers/response_fields.h"

#include "common/time_text.h"

namespace kestrova::api::handlers {

void write_rfc3339_or_null(common::JsonWriter& out, const catalogue::OptTime& time) {
  if (time) {
    out.string(common::format_rfc3339(*time));
  } else {
    out.null();
  }
}

void write_text_or_null(common::JsonWriter& out, const std::optional<std::string>& text) {
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

void write_raw_or_null(common::JsonWriter& out, const std::optional<std::string>& json) {
  if (json) {
    out.raw(*json);
  } else {
    out.null();
  }
}

}  // namespace kestrova::api::handlers
