#pragma once
// Members that many response records share: times in the API form or the
// full form of related rows, and stored values that read as null.

#include <optional>
#include <string>

#include "catalogue/records.h"
#include "common/json_writer.h"

namespace kestrova::api::handlers {

// "2025-03-14T08:05:09Z", or "" for a NULL time.
std::string api_time(const catalogue::OptTime& time);

// Writes a value, or null when it is absent.
void write_rfc3339_or_null(common::JsonWriter& out, const catalogue::OptTime& time);
void write_text_or_null(common::JsonWriter& out, const std::optional<std::string>& text);
// Stored JSON passed through (JsonWriter::raw), null for NULL.
void write_raw_or_null(common::JsonWriter& out, const std::optional<std::string>& json);

}  // namespace kestrova::api::handlers
