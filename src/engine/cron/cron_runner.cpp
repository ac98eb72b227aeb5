#include "engine/cron/cron_runner.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace kestrova::engine::cron {
namespace {

// How long the timer sleeps when nothing is scheduled; add() wakes it anyway.
constexpr auto kIdleWait = std::chrono::hours(1);

}  // namespace

CronRunner::CronRunner(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

CronRunner::~CronRunner() { stop(); }

int CronRunner::add(Schedule schedule, std::function<void()> job) {
  std::lock_guard lock(mu_);
  const int id = ++last_id_;
  const std::optional<TimePoint> next = schedule.next(clock_->now());
  entries_.emplace(id, Entry{std::move(schedule),
                             std::make_shared<const std::function<void()>>(std::move(job)), next});
  wake_.notify_all();
  return id;
}

void CronRunner::remove(int id) {
  std::lock_guard lock(mu_);
  entries_.erase(id);
  wake_.notify_all();
}

std::optional<TimePoint> CronRunner::next_time(int id) const {
  std::lock_guard lock(mu_);
  auto entry = entries_.find(id);
  if (entry == entries_.end()) return std::nullopt;
  return entry->second.next;
}

void CronRunner::start() {
  std::lock_guard lifecycle(lifecycle_mu_);
  std::lock_guard lock(mu_);
  if (running_) return;
  running_ = true;
  const TimePoint now = clock_->now();
  for (auto& [id, entry] : entries_) entry.next = entry.schedule.next(now);
  timer_ = std::thread([this] { run_timer(); });
}

void CronRunner::stop() {
  std::lock_guard lifecycle(lifecycle_mu_);
  {
    std::lock_guard lock(mu_);
    running_ = false;
    wake_.notify_all();
  }
  if (timer_.joinable()) timer_.join();
  // The timer is gone, so no execution starts after this point.
  std::list<Execution> executions;
  {
    std::lock_guard lock(mu_);
    executions.swap(executions_);
  }
  for (Execution& execution : executions) execution.thread.join();
}

void CronRunner::run_timer() {
  std::unique_lock lock(mu_);
  while (running_) {
    const TimePoint now = clock_->now();
    std::optional<TimePoint> earliest;
    for (auto& [id, entry] : entries_) {
      if (entry.next && *entry.next <= now) {
        launch(entry.job);
        // Counting on from the later of the due time and now fires a job
        // once after a jump forward, and never twice for one due time after
        // a jump back.
        entry.next = entry.schedule.next(std::max(now, *entry.next));
      }
      if (entry.next && (!earliest || *entry.next < *earliest)) earliest = entry.next;
    }
    reap_finished();
    // Waking at least every kIdleWait keeps a far-off due time from ever
    // reaching the clock's arithmetic.
    clock_->wait_until(wake_, lock, std::min(earliest.value_or(now + kIdleWait), now + kIdleWait));
  }
}

void CronRunner::launch(std::shared_ptr<const std::function<void()>> job) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([job = std::move(job), finished] {
    // Jobs report their own failures; one that throws all the same must end
    // only its own execution, never the process.
    try {
      (*job)();
    } catch (...) {
    }
    finished->store(true);
  });
  executions_.push_back(Execution{std::move(thread), std::move(finished)});
}

void CronRunner::reap_finished() {
  for (auto it = executions_.begin(); it != executions_.end();) {
    if (!it->finished->load()) {
      ++it;
      continue;
    }
    // The thread has nothing left to do but return, so this join is brief.
    it->thread.join();
    it = executions_.erase(it);
  }
}

}  // namespace kestrova::engine::cron
