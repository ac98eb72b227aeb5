#pragma once
// Members written as null when the stored value is absent: the full time
// form of related rows, optional texts and stored JSON.

#include <optional>
#include <string>

#include "catalogue/records.h"
#include "common/json_writer.h"

namespace kestrova::api::handlers {

// Writes a value, or null when it is absent.
void write_rfc3339_or_null(common::JsonWriter& out, const catalogue::OptTime& time);
void write_text_or_null(common::JsonWriter& out, const std::optional<std::string>& text);
// Stored JSON passed through (JsonWriter::raw), null for NULL.
void write_raw_or_null(common::JsonWriter& out, const std::optional<std::string>& json);

}  // namespace kestrova::api::handlers
