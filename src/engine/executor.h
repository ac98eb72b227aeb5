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
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "catalogue/db.h"
#include "catalogue/records.h"
#include "catalogue/run_records.h"
#include "common/error.h"
#include "common/process_log.h"
#include "engine/integration_log.h"
#include "engine/registry.h"
#include "engine/run_changes.h"
#include "engine/run_claim.h"
#include "engine/sync_plan.h"

namespace kestrova::engine {

// How one run was asked for.
struct RunOptions {
  // The owner confirmed a run that the shrink guard would stop; its zeroing
  // is not held back either.
  bool confirm_shrink = false;
  // Recorded on the run's row: "schedule" for cron jobs, "api" otherwise.
  catalogue::RunTrigger trigger = catalogue::RunTrigger::kApi;
};

// What a preview found: the fetch, the shrink guard's verdict and the
// shop's plan.
struct SyncPreview {
  std::int64_t fetched = 0;
  std::optional<std::int64_t> previous_fetched;  // the last accepted fetch, if any
  double shrink_guard_percent = 0;               // 0: the guard is off
  bool shrink_guard_stops = false;               // a run would end before the shop
  SyncPlan plan;
};

// Told of every run record once its run has ended (not of previews). Called
// on the run's thread; it must return quickly and never throw.
using RunEndedHook = std::function<void(const catalogue::Run&)>;

class Executor {
 public:
  // Everything is borrowed and must outlive the Executor.
  Executor(catalogue::Db& db, IntegrationLog& integration_log, WholesalerRegistry& wholesalers,
           PlatformRegistry& platforms, common::ProcessLog& log, RunEndedHook on_run_ended = {})
      : db_(db),
        integration_log_(integration_log),
        wholesalers_(wholesalers),
        platforms_(platforms),
        log_(log),
        on_run_ended_(std::move(on_run_ended)) {}

  // Runs the claimed integration to its end on the calling thread and ends
  // the claim. The outcome of the sync is recorded on the row and as the
  // final integration log line, not returned: the result is an error only
  // when the integration row cannot be read for a reason other than its
  // absence (a missing integration is success, nothing written).
  //
  // The run is recorded (run_records.h) from its start: its log lines carry
  // the run's id, the shop reports each product it touched, and once the
  // run has ended its row gets the outcome and counts, the integration's
  // oldest runs are pruned and the run-ended hook is told. A record that
  // cannot be written is named in the process log; the run goes on (the
  // hook then gets the run with id 0).
  Status execute(RunClaim run, RunOptions options = {});

  // Everything a run does up to the shop (fetch, price tier, mappings), then
  // the shop adapter's plan instead of its sync: what a run would send, and
  // nothing sent. Writes nothing to the integration log and leaves the
  // integration's row as it was; what the source stages during its fetch is
  // staged as in a run. It is recorded as a run with trigger "preview" and
  // every planned change, without the run-ended hook. Ends the claim (a
  // preview claim, RunClaim::claim_for_preview).
  Result<SyncPreview> preview(RunClaim run);

  // Reads a source's whole catalogue into the catalogue, outside any run.
  // Only sources that are ForcedFetchSource support it; the products read are
  // dropped (the staging is the point). Writes no integration log lines and
  // cannot be stopped.
  Status forced_fetch(std::int32_t wholesaler_id);

 private:
  struct RunResult;
  struct Fetched;
  struct Staged;
  // Where one run writes: its integration log lines and its change report.
  // A preview has no log writer.
  struct RunWriters {
    IntegrationLog* log;
    RunChangeSink& changes;
  };
  Status execute_claimed(RunClaim& run, const RunOptions& options,
                         std::optional<catalogue::Run>& record);
  Status end_after_unexpected_failure(RunClaim& run, std::string_view what,
                                      std::optional<catalogue::Run>& record);
  Result<SyncPreview> preview_claimed(const catalogue::Integration& integration,
                                      const StopTest& stop_test, RunChangeSink& changes,
                                      catalogue::Run& record);
  std::optional<catalogue::PriceTier> read_tier(const catalogue::Integration& integration);
  RunResult sync(const catalogue::Integration& integration,
                 const std::optional<catalogue::PriceTier>& tier, const StopTest& stop_test,
                 const RunOptions& options, RunWriters writers, catalogue::Run& record);
  // The run's steps up to the fetched products; a RunResult when they end
  // the run. Without a log writer (a preview) no integration log line is
  // written.
  std::variant<Fetched, RunResult> fetch(const catalogue::Integration& integration,
                                         const StopTest& stop_test, IntegrationLog* run_log);
  // The price tier, the mappings and the shop adapter.
  std::variant<Staged, RunResult> stage(const catalogue::Integration& integration,
                                        const std::optional<catalogue::PriceTier>& tier,
                                        Fetched fetched, const StopTest& stop_test,
                                        RunWriters writers);
  // The last accepted fetch count; nullopt when none or unreadable (logged).
  std::optional<std::int64_t> last_fetch_count(std::int32_t integration_id);
  void log_line(IntegrationLog* run_log, std::int32_t integration_id, std::string_view message,
                std::string_view failure_prefix);
  // The row of a run that starts now; its id is 0 when it cannot be written.
  catalogue::Run start_record(std::int32_t integration_id, catalogue::RunTrigger trigger);
  // Writes the ended run's row and prunes the integration's history; the
  // hook is told of it unless it is a preview. Failures are only logged.
  void end_record(const catalogue::Run& record);

  catalogue::Db& db_;
  IntegrationLog& integration_log_;
  WholesalerRegistry& wholesalers_;
  PlatformRegistry& platforms_;
  common::ProcessLog& log_;
  RunEndedHook on_run_ended_;
};

}  // namespace kestrova::engine
