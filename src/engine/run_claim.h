#pragma once
// The owner of one run of an integration, from the claim that begins it to
// the release that ends it. Only a RunClaim moves an integration's status:
// the claim sets "running" (one conditional UPDATE, so two starters, such as
// two cron jobs or a job and the API, can never both win) and opens the
// run's stop latch; finish() records the outcome; whatever way the run ends,
// the latch is removed and the status goes back to "idle", by finish(),
// release() or the destructor.
//
// Thread safety: a claim belongs to one thread at a time; it may be moved to
// another (a background task). Its stop test may be called from any thread.

#include <cstdint>
#include <optional>

#include "catalogue/db.h"
#include "catalogue/run_state.h"
#include "common/error.h"
#include "common/process_log.h"
#include "common/time_text.h"
#include "engine/contracts.h"
#include "engine/stop_signal.h"

namespace kestrova::engine {

class RunClaim {
 public:
  // Claims the integration for a run. Empty when a run of it is in progress
  // ("running" or "stopping") or it has no row; an error when the claim
  // cannot be made. On success the integration's stop latch is open; a
  // latch that already exists is kept, raised or not.
  static Result<std::optional<RunClaim>> claim(catalogue::Db& db, StopSignal& stop_signal,
                                               common::ProcessLog& log,
                                               std::int32_t integration_id);

  // Claims the integration for a preview: it holds the run as claim() does
  // (no run starts meanwhile, a stop request reaches it), but the row keeps
  // its updated_at and gets its status back as it was, so a preview leaves
  // the integration untouched. finish() records no outcome for it.
  static Result<std::optional<RunClaim>> claim_for_preview(catalogue::Db& db,
                                                           StopSignal& stop_signal,
                                                           common::ProcessLog& log,
                                                           std::int32_t integration_id);

  // Takes the run without the claim's test, for a caller whose claim could
  // not be made or found no row: the status is set "running" whatever it was
  // (a failure is logged and the run goes on) and the stop latch is opened.
  static RunClaim take_over(catalogue::Db& db, StopSignal& stop_signal, common::ProcessLog& log,
                            std::int32_t integration_id);

  // Sets every integration left "running" or "stopping" by an earlier
  // process back to "idle" and ends its runs left "running" as failed; for
  // the start-up, before anything can claim.
  static Status release_interrupted(catalogue::Db& db);

  RunClaim(RunClaim&& other) noexcept;
  RunClaim& operator=(RunClaim&&) = delete;
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  // Releases the run when it is still held.
  ~RunClaim();

  std::int32_t integration_id() const { return integration_id_; }

  // True once a stop was requested for this run, until it ends. The test
  // stays valid after the claim is moved.
  StopTest stop_test() const;

  // Ends the run with its outcome: last_run_at, run_count and, when
  // `synced_at` is given, last_successful_sync_at are recorded; then the
  // latch is removed and the status set "idle". Failures are written to the
  // process log; the run ends either way. Does nothing once the run ended.
  void finish(const std::optional<common::Timestamp>& synced_at);

  // Ends the run without an outcome: the latch is removed and the status set
  // "idle" (a failure is written to the process log). Does nothing once the
  // run ended.
  void release();

 private:
  RunClaim(catalogue::Db& db, StopSignal& stop_signal, common::ProcessLog& log,
           std::int32_t integration_id);

  catalogue::Db* db_;
  StopSignal* stop_signal_;
  common::ProcessLog* log_;
  std::int32_t integration_id_;
  std::optional<catalogue::QuietClaim> quiet_;  // set for a preview's claim
  bool held_ = true;                            // false once ended or moved from
};

}  // namespace kestrova::engine
