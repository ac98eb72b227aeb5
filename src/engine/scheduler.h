#pragma once
// Runs each enabled integration with a cron expression at the times it
// names. One cron job per such integration; a due job claims the integration
// and runs it, or skips when a run is already in progress.
//
// Thread safety: every method may be called from any thread except from
// inside a job. `mu_` guards the job map and the adding and removing of jobs
// in the runner; it is never held while a job runs.

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "catalogue/db.h"
#include "common/error.h"
#include "common/process_log.h"
#include "engine/cron/clock.h"
#include "engine/cron/cron_runner.h"
#include "engine/executor.h"
#include "engine/stop_signal.h"

namespace kestrova::engine {

class Scheduler {
 public:
  // Everything is borrowed and must outlive the Scheduler.
  Scheduler(catalogue::Db& db, Executor& executor, StopSignal& stop_signal, common::ProcessLog& log,
            std::shared_ptr<const cron::Clock> clock = std::make_shared<cron::SystemClock>());

  // Starts firing and schedules every enabled integration that has a
  // schedule. An expression that does not parse is logged and skipped; a
  // failed read of the integrations is returned.
  Status start();
  // Stops firing and returns once every job in progress, and so every run
  // the jobs started, has ended.
  void stop();
  // Unschedules the integration, if it has a job.
  void remove_schedule(std::int32_t integration_id);
  // Brings the integration's job in line with its row: rescheduled with the
  // row's expression when enabled with a schedule, unscheduled otherwise. A
  // failed read changes nothing and is returned; an expression that does not
  // parse is returned and leaves the integration unscheduled.
  Status refresh_integration(std::int32_t integration_id);
  // Whether the integration has a job now.
  bool is_scheduled(std::int32_t integration_id) const;
  // When the integration's job fires next; none when it has no job or its
  // schedule never fires again.
  std::optional<cron::TimePoint> next_run(std::int32_t integration_id) const;

 private:
  // Both called with mu_ held for writing.
  void remove_job(std::int32_t integration_id);
  Status add_job(std::int32_t integration_id, const std::string& expression);
  // A due job; whatever it throws is logged, never left to end the process.
  void run_job(std::int32_t integration_id);
  void claim_and_execute(std::int32_t integration_id);

  catalogue::Db& db_;
  Executor& executor_;
  StopSignal& stop_signal_;
  common::ProcessLog& log_;

  mutable std::shared_mutex mu_;
  std::map<std::int32_t, int> jobs_;  // integration id -> runner job id; guarded by mu_
  // Last, so that it is destroyed first: its destructor waits for the jobs,
  // which use the members above.
  cron::CronRunner runner_;
};

}  // namespace kestrova::engine
