#pragma once
// Runs integrations (read the source, apply the price tier, push to the shop,
// record the outcome) and forced source fetches.
//
// Thread safety: the Executor keeps no state of its own between calls; runs
// of different integrations and fetches may go on at once from any threads.
// Two runs of the same integration never overlap: a run needs its RunClaim
// (run_claim.h), and only one claim of an integration can be held at a time
// (the API answers 409 otherwise, the scheduler skips).

#include <cstdint>
#include <optional>
#include <string_view>

#include "catalogue/db.h"
#include "catalogue/records.h"
#include "common/error.h"
#include "common/process_log.h"
#include "engine/integration_log.h"
#include "engine/registry.h"
#include "engine/run_claim.h"

namespace kestrova::engine {

class Executor {
 public:
  // Everything is borrowed and must outlive the Executor.
  Executor(catalogue::Db& db, IntegrationLog& integration_log, WholesalerRegistry& wholesalers,
           PlatformRegistry& platforms, common::ProcessLog& log)
      : db_(db),
        integration_log_(integration_log),
        wholesalers_(wholesalers),
        platforms_(platforms),
        log_(log) {}

  // Runs the claimed integration to its end on the calling thread and ends
  // the claim. The outcome of the sync is recorded on the row and as the
  // final integration log line, not returned: the result is an error only
  // when the integration row cannot be read for a reason other than its
  // absence (a missing integration is success, nothing written).
  Status execute(RunClaim run);

  // Reads a source's whole catalogue into the catalogue, outside any run.
  // Only sources that are ForcedFetchSource support it; the products read are
  // dropped (the staging is the point). Writes no integration log lines and
  // cannot be stopped.
  Status forced_fetch(std::int32_t wholesaler_id);

 private:
  struct RunResult;
  Status execute_claimed(RunClaim& run);
  Status end_after_unexpected_failure(RunClaim& run, std::string_view what);
  RunResult sync(const catalogue::Integration& integration,
                 const std::optional<catalogue::PriceTier>& tier, const StopTest& stop_test);
  void log_line(std::int32_t integration_id, std::string_view message,
                std::string_view failure_prefix);

  catalogue::Db& db_;
  IntegrationLog& integration_log_;
  WholesalerRegistry& wholesalers_;
  PlatformRegistry& platforms_;
  common::ProcessLog& log_;
};

}  // namespace kestrova::engine
