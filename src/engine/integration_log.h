#pragma once
// The integration log writer: one `integration_logs` row per call. The run
// writes its progress and final lines through it, and shop adapters add
// their own progress lines through the pointer in IntegrationSyncData. A
// run writes through its own copy (for_run), which marks every line with
// the run's record.
//
// Thread safety: write may be called from any thread; each call is one
// insert on the shared catalogue connection. A copy holds no state but its
// run id.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "catalogue/db.h"
#include "common/error.h"

namespace kestrova::engine {

class IntegrationLog {
 public:
  explicit IntegrationLog(catalogue::Db& db) : db_(db) {}

  // A writer whose lines carry the run's id (integration_logs.run_id); 0
  // writes none, as for lines outside a run.
  IntegrationLog for_run(std::int64_t run_id) const {
    IntegrationLog bound(db_);
    bound.run_id_ = run_id;
    return bound;
  }

  // Adds one row: `duration` in whole milliseconds (fraction dropped), NULL
  // when absent; `details` as compact JSON with sorted keys, NULL when absent
  // or not encodable (a NaN inside, for one). Returns the insert's error.
  // Levels in use: "info", "success", "warn", "error".
  Status write(std::int32_t integration_id, std::string_view level, std::string_view message,
               std::optional<std::chrono::nanoseconds> duration = std::nullopt,
               const std::optional<nlohmann::json>& details = std::nullopt);

 private:
  catalogue::Db& db_;
  std::int64_t run_id_ = 0;
};

}  // namespace kestrova::engine
