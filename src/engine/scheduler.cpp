/*
 * Turns the cron expressions of enabled integrations into runner jobs and executes them when they
 * come due. start() and refresh_integration() read rows and then go through remove_job() and
 * add_job(), which keep jobs_ and the runner in step under mu_. A job that fires enters at
 * run_job(), which catches whatever claim_and_execute() throws; that one obtains a RunClaim and
 * passes it to the executor. This path neither reads jobs_ nor takes mu_.
 */
#include "engine/scheduler.h"

#include <mutex>
#include <utility>
#include <vector>

#include "catalogue/integration_queries.h"
#include "catalogue/record_ops.h"
#include "catalogue/run_state.h"
#include "engine/cron/parser.h"
#include "engine/run_claim.h"

namespace kestrova::engine {

Scheduler::Scheduler(catalogue::Db& db, Executor& executor, StopSignal& stop_signal,
                     common::ProcessLog& log, std::shared_ptr<const cron::Clock> clock)
    : db_(db),
      executor_(executor),
      stop_signal_(stop_signal),
      log_(log),
      runner_(std::move(clock)) {}

Status Scheduler::start() {
  log_.write("Starting integration scheduler");
  // The runner is already firing while the loop below adds jobs, so an early one may come due
  // before later integrations are scheduled. When the read fails, it stays started.
  runner_.start();

  auto enabled = db_.run(catalogue::enabled_integrations);
  if (!enabled) return fail(enabled.error());
  for (const catalogue::Integration& integration : *enabled) {
    if (!integration.schedule || integration.schedule->empty()) continue;
    Status added;
    {
      // The lock is taken for one integration at a time and dropped before logging, so readers can
      // get in between. Removing first keeps a repeated start() from leaving two jobs for the same
      // integration.
      std::unique_lock lock(mu_);
      remove_job(integration.id);
      added = add_job(integration.id, *integration.schedule);
    }
    if (!added) {
      log_.writef("Failed to schedule integration {}: {}", integration.id, added.error().message());
      continue;
    }
    log_.writef("Scheduled integration {} with cron expression: {}", integration.id,
                *integration.schedule);
  }
  return {};
}

void Scheduler::stop() {
  log_.write("Stopping integration scheduler");
  runner_.stop();
}

void Scheduler::remove_schedule(std::int32_t integration_id) {
  std::unique_lock lock(mu_);
  remove_job(integration_id);
}

Status Scheduler::refresh_integration(std::int32_t integration_id) {
  auto integration = catalogue::get<catalogue::Integration>(db_, integration_id);
  if (!integration) return fail(integration.error());

  const bool wanted = integration->is_enabled.value_or(false) && integration->schedule &&
                      !integration->schedule->empty();
  {
    std::unique_lock lock(mu_);
    // The old job goes in either case, so when add_job() rejects the new expression nothing keeps
    // firing on the old one.
    remove_job(integration_id);
    if (wanted) {
      if (auto added = add_job(integration_id, *integration->schedule); !added) return added;
    }
  }
  if (wanted) {
    log_.writef("Refreshed integration {} with cron expression: {}", integration_id,
                *integration->schedule);
  } else {
    log_.writef("Integration {} disabled or has no schedule, removed from cron", integration_id);
  }
  return {};
}

bool Scheduler::is_scheduled(std::int32_t integration_id) const {
  std::shared_lock lock(mu_);
  return jobs_.contains(integration_id);
}

std::optional<cron::TimePoint> Scheduler::next_run(std::int32_t integration_id) const {
  std::shared_lock lock(mu_);
  auto job = jobs_.find(integration_id);
  if (job == jobs_.end()) return std::nullopt;
  // Asked under the shared lock, so remove_job(), which needs the exclusive one, cannot take the
  // job out of the runner between the lookup and this call.
  return runner_.next_time(job->second);
}

void Scheduler::remove_job(std::int32_t integration_id) {
  auto job = jobs_.find(integration_id);
  if (job == jobs_.end()) return;
  // Both sides have to go: with the map entry alone erased, the runner would keep firing a job
  // whose id nobody knows any more.
  runner_.remove(job->second);
  jobs_.erase(job);
}

// Parsing comes first, so a bad expression leaves jobs_ and the runner as they were. The
// assignment would overwrite an existing entry and lose its runner id, which is why callers run
// remove_job() before this.
Status Scheduler::add_job(std::int32_t integration_id, const std::string& expression) {
  auto schedule = cron::parse(expression);
  if (!schedule) return fail(schedule.error());
  jobs_[integration_id] =
      runner_.add(std::move(*schedule), [this, integration_id] { run_job(integration_id); });
  return {};
}

void Scheduler::run_job(std::int32_t integration_id) {
  try {
    claim_and_execute(integration_id);
  } catch (const std::exception& e) {
    log_.writef("Integration {} execution failed: unexpected failure: {}", integration_id,
                e.what());
  } catch (...) {
    log_.writef("Integration {} execution failed: unexpected failure", integration_id);
  }
}

void Scheduler::claim_and_execute(std::int32_t integration_id) {
  // The claim is the status test: of two starters (two jobs, a job and the
  // API) only one can move the row to "running". When the claim itself
  // cannot be made, run anyway, as a failed status read always did.
  auto claimed = RunClaim::claim(db_, stop_signal_, log_, integration_id);
  // An empty optional means either a run in progress or no such row. The status is read to tell
  // these apart and to name it in the log; it is not a second chance to claim.
  if (claimed && !*claimed) {
    auto status = db_.run([&](catalogue::Conn& conn) {
      return catalogue::read_integration_status(conn, integration_id);
    });
    if (status) {
      log_.writef("Integration {} is not idle (status: {}), skipping", integration_id, *status);
      return;
    }
    // A row that is gone cannot be running; Execute reports it as not
    // found. Any other failure leaves the run to whoever holds the claim.
    if (!status.error().is(ErrorKind::kNotFound)) {
      log_.writef("Integration {} is not idle (status: unknown), skipping", integration_id);
      return;
    }
  }
  // Three ways lead here: a claim that was won, which is used as it is, a claim that failed with
  // an error, and a row that was not found. The last two take the run over.
  RunClaim run = claimed && *claimed ? std::move(**claimed)
                                     : RunClaim::take_over(db_, stop_signal_, log_, integration_id);
  // The claim travels with the run, so finish() and release() are not called here. An error that
  // comes back is logged, as a cron job has no caller to return it to.
  if (auto done = executor_.execute(std::move(run),
                                    RunOptions{.trigger = catalogue::RunTrigger::kSchedule});
      !done) {
    log_.writef("Integration {} execution failed: {}", integration_id, done.error().message());
  }
}

}  // namespace kestrova::engine
