#include "engine/integration_log.h"

#include <string>

#include "catalogue/record_ops.h"
#include "catalogue/records.h"
#include "common/json_writer.h"

namespace kestrova::engine {

Status IntegrationLog::write(std::int32_t integration_id, std::string_view level,
                             std::string_view message,
                             std::optional<std::chrono::nanoseconds> duration,
                             const std::optional<nlohmann::json>& details) {
  catalogue::IntegrationLog row{
      .integration_id = integration_id,
      .level = std::string(level),
      .message = std::string(message),
  };
  if (duration) {
    row.duration = std::chrono::duration_cast<std::chrono::milliseconds>(*duration).count();
  }
  if (details) {
    // A map that cannot be written is dropped rather than failing the line.
    if (auto encoded = common::encode_json(*details)) row.error = std::move(*encoded);
  }
  if (run_id_ == 0) {
    auto inserted = catalogue::insert(db_, row);
    if (!inserted) return fail(inserted.error());
    return {};
  }
  // The run id is no member of the record, so the log lists answer as they
  // always did; the line and its mark go in together.
  return db_.transaction([&](catalogue::Conn& conn) -> Status {
    auto inserted = catalogue::insert(conn, row);
    if (!inserted) return fail(inserted.error());
    auto marked =
        conn.execute("UPDATE integration_logs SET run_id = ? WHERE id = ?", run_id_, *inserted);
    if (!marked) return fail(marked.error());
    return {};
  });
}

}  // namespace kestrova::engine
