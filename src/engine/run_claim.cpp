/*
 * Wins, holds and gives back the right to run one integration. The static functions write the
 * integration's row first and only then construct a RunClaim, whose constructor opens the stop
 * latch. From there held_ says whether this object still owes the release. finish(), release() and
 * the destructor all go through release(), which flips held_ before it does anything else, so
 * latch and row are given back once however many of them are called.
 */
#include "engine/run_claim.h"

#include <utility>

#include "catalogue/run_state.h"
#include "catalogue/run_store.h"

namespace kestrova::engine {

using catalogue::IntegrationStatus;

// Construction opens the latch, so a claim that was lost or failed has to return before it gets
// here; its latch would otherwise have no owner to clear it.
RunClaim::RunClaim(catalogue::Db& db, StopSignal& stop_signal, common::ProcessLog& log,
                   std::int32_t integration_id)
    : db_(&db), stop_signal_(&stop_signal), log_(&log), integration_id_(integration_id) {
  stop_signal_->start(integration_id_);
}

// The exchange leaves the source with held_ false, so the duty to release passes to the new object
// and the source's destructor does nothing. A preview's source keeps an engaged but moved-from
// quiet_, which is not read because finish() and release() test held_ first.
RunClaim::RunClaim(RunClaim&& other) noexcept
    : db_(other.db_),
      stop_signal_(other.stop_signal_),
      log_(other.log_),
      integration_id_(other.integration_id_),
      quiet_(std::move(other.quiet_)),
      held_(std::exchange(other.held_, false)) {}

RunClaim::~RunClaim() {
  try {
    release();
  } catch (...) {
    // Only an allocation can fail here, and a destructor has nobody to tell.
  }
}

Result<std::optional<RunClaim>> RunClaim::claim(catalogue::Db& db, StopSignal& stop_signal,
                                                common::ProcessLog& log,
                                                std::int32_t integration_id) {
  auto won =
      db.run([&](catalogue::Conn& conn) { return catalogue::claim_run(conn, integration_id); });
  // The outer test catches a call that failed, the inner one a claim that was not won; callers get
  // the same split as an error or an empty optional.
  if (!won) return fail(won.error());
  if (!*won) return std::optional<RunClaim>();
  return std::optional<RunClaim>(RunClaim(db, stop_signal, log, integration_id));
}

Result<std::optional<RunClaim>> RunClaim::claim_for_preview(catalogue::Db& db,
                                                            StopSignal& stop_signal,
                                                            common::ProcessLog& log,
                                                            std::int32_t integration_id) {
  auto won = db.run(
      [&](catalogue::Conn& conn) { return catalogue::claim_run_quietly(conn, integration_id); });
  if (!won) return fail(won.error());
  if (!*won) return std::optional<RunClaim>();
  RunClaim claim(db, stop_signal, log, integration_id);
  // Without quiet_ a release would set the row to "idle" instead of restoring it, so it is filled
  // in before the claim is handed out.
  claim.quiet_ = std::move(**won);
  return std::optional<RunClaim>(std::move(claim));
}

RunClaim RunClaim::take_over(catalogue::Db& db, StopSignal& stop_signal, common::ProcessLog& log,
                             std::int32_t integration_id) {
  if (auto running = db.run([&](catalogue::Conn& conn) {
        return catalogue::set_integration_status(conn, integration_id, IntegrationStatus::kRunning);
      });
      !running) {
    log.writef("Failed to update integration status to running: {}", running.error().message());
  }
  return RunClaim(db, stop_signal, log, integration_id);
}

Status RunClaim::release_interrupted(catalogue::Db& db) {
  return db.run([](catalogue::Conn& conn) -> Status {
    // A failed reset returns at once, so no run is closed unless the statuses were reset.
    if (auto reset = catalogue::reset_interrupted_runs(conn); !reset) return reset;
    return catalogue::close_interrupted_runs(conn, "The program stopped before the run ended");
  });
}

StopTest RunClaim::stop_test() const {
  // Captures the signal pointer and the id, not `this`, which is what lets the test outlive a move
  // of the claim; the StopSignal itself must outlive the test.
  return [signal = stop_signal_, id = integration_id_] { return signal->is_stopped(id); };
}

void RunClaim::finish(const std::optional<common::Timestamp>& synced_at) {
  if (!held_) return;
  if (quiet_) return release();
  // A failed booking is logged and falls through: without the release below the row would stay
  // "running" and turn away later claims.
  if (auto booked = db_->run([&](catalogue::Conn& conn) {
        return catalogue::record_run_end(conn, integration_id_, synced_at);
      });
      !booked) {
    log_->writef("Failed to update integration last run: {}", booked.error().message());
  }
  release();
}

void RunClaim::release() {
  // Clearing held_ up front makes a second call, such as the destructor's after finish(), return
  // here. It also means that a throw further down is not followed by another attempt.
  if (!std::exchange(held_, false)) return;
  // The latch goes first: once the row is "idle" a new run may claim it and
  // open a latch of its own, which must not then be removed by this run.
  stop_signal_->clear(integration_id_);
  // A preview may have found another status than "idle", such as NULL, so the row is given back
  // through the saved claim.
  if (quiet_) {
    if (auto given_back = db_->run([&](catalogue::Conn& conn) {
          return catalogue::release_quiet_claim(conn, integration_id_, *quiet_);
        });
        !given_back) {
      log_->writef("Failed to give back the preview's claim of integration {}: {}", integration_id_,
                   given_back.error().message());
    }
    return;
  }
  if (auto idle = db_->run([&](catalogue::Conn& conn) {
        return catalogue::set_integration_status(conn, integration_id_, IntegrationStatus::kIdle);
      });
      !idle) {
    log_->writef("Failed to update integration status to idle: {}", idle.error().message());
  }
}

}  // namespace kestrova::engine
