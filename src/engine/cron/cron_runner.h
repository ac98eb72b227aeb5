#pragma once
// Runs jobs at the times their schedules name. One timer thread sleeps until
// the earliest due time; each due job runs on a thread of its own, so a long
// job never delays another, and a job whose previous execution is still
// running is started again all the same.
//
// Time jumps: a job fires once per due time it reaches. After a jump forward
// past several due times it fires once and continues from the new time; after
// a jump back it waits for its next due time rather than repeating one.
//
// Thread safety: every method may be called from any thread, add and remove
// also from inside a job; start and stop not from inside a job.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/cron/clock.h"
#include "engine/cron/schedule.h"

namespace kestrova::engine::cron {

class CronRunner {
 public:
  explicit CronRunner(std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
  // Stops the runner (see stop()).
  ~CronRunner();
  CronRunner(const CronRunner&) = delete;
  CronRunner& operator=(const CronRunner&) = delete;

  // Schedules `job` from now on; returns the id that remove() takes. A job
  // should report its own failures: what it throws is dropped.
  int add(Schedule schedule, std::function<void()> job);
  // Unschedules the job; an execution already under way runs to its end.
  // Unknown ids are ignored.
  void remove(int id);
  // When the job is next due; none for an unknown id or a schedule that
  // never fires again.
  std::optional<TimePoint> next_time(int id) const;

  // Starts firing. Due times are counted from this moment, so jobs added
  // before it do not catch up on time spent stopped. Does nothing when
  // already started.
  void start();
  // Stops firing and returns once every job execution in progress has
  // returned. The jobs stay scheduled for a later start().
  void stop();

 private:
  struct Entry {
    Schedule schedule;
    std::shared_ptr<const std::function<void()>> job;
    std::optional<TimePoint> next;  // none: the schedule never fires again
  };
  struct Execution {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  void run_timer();
  // Both called with mu_ held.
  void launch(std::shared_ptr<const std::function<void()>> job);
  void reap_finished();

  const std::shared_ptr<const Clock> clock_;
  std::mutex lifecycle_mu_;  // serialises start() and stop(); taken before mu_
  std::thread timer_;        // guarded by lifecycle_mu_

  mutable std::mutex mu_;
  std::condition_variable wake_;     // the timer waits on it; add, remove and stop notify
  bool running_ = false;             // guarded by mu_
  int last_id_ = 0;                  // guarded by mu_
  std::map<int, Entry> entries_;     // guarded by mu_
  std::list<Execution> executions_;  // guarded by mu_
};

}  // namespace kestrova::engine::cron
