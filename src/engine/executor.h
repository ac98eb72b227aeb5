#pragma once
// Runs integrations (read the source, apply the price tier, push to the shop,
// record the outcome) and forced source fetches.
//
// Thread safety: the Executor keeps no state of its own between calls; runs
// of different integrations and fetches may go on at once from any threads.
// Two runs of the same integration must never overlap: callers claim the
// integration with claim_run (run_claim.h) and call Execute only when the
// claim was won (the API answers 409 otherwise, the scheduler skips).

#include <cstdint>
#include <optional>
#include <string_view>

#include "catalogue/db.h"
#include "catalogue/records.h"
#include "common/error.h"
#include "common/process_log.h"
#include "engine/integration_log.h"
#include "engine/registry.h"
#include "engine/stop_signal.h"

namespace kestrova::engine {

class Executor {
 public:
  // Everything is borrowed and must outlive the Executor.
  Executor(catalogue::Db& db, StopSignal& stop_signal, IntegrationLog& integration_log,
           WholesalerRegistry& wholesalers, PlatformRegistry& platforms, common::ProcessLog& log)
      : db_(db),
        stop_signal_(stop_signal),
        integration_log_(integration_log),
        wholesalers_(wholesalers),
        platforms_(platforms),
        log_(log) {}

  // Runs the integration to its end on the calling thread. The caller must
  // hold the integration's claim. The outcome of the sync is recorded on the
  // row and as the final integration log line, not returned: the result is
  // an error only when the integration row cannot be read for a reason other
  // than its absence (a missing integration is success, nothing written).
  // The integration's stop signal exists for the length of the call.
  Status execute(std::int32_t integration_id);

  // Reads a source's whole catalogue into the catalogue, outside any run.
  // Only sources that are ForcedFetchSource support it; the products read are
  // dropped (the staging is the point). Writes no integration log lines and
  // cannot be stopped.
  Status forced_fetch(std::int32_t wholesaler_id);

 private:
  struct RunResult;
  Status execute_claimed(std::int32_t integration_id);
  Status end_after_unexpected_failure(std::int32_t integration_id, std::string_view what);
  RunResult sync(const catalogue::Integration& integration,
                 const std::optional<catalogue::PriceTier>& tier);
  void log_line(std::int32_t integration_id, std::string_view message,
                std::string_view failure_prefix);

  catalogue::Db& db_;
  StopSignal& stop_signal_;
  IntegrationLog& integration_log_;
  WholesalerRegistry& wholesalers_;
  PlatformRegistry& platforms_;
  common::ProcessLog& log_;
};

}  // namespace kestrova::engine
