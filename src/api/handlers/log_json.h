#pragma once
// An integration-log line as every list of them answers it.

#include "catalogue/records.h"
#include "common/json_writer.h"

namespace kestrova::api::handlers {

// Details that are not a stored JSON object show as {}.
void write_log_line(common::JsonWriter& out, const catalogue::IntegrationLog& line);

}  // namespace kestrova::api::handlers
