#pragma once
// For the scheduler's and the cron runner's tests: a clock whose time moves
// only when the test moves it. It also sees its waiter (the runner's timer)
// go back to sleep, so a test can move the time, wait until the timer has
// acted on it, and then assert that nothing fired, without sleeping.
//
// Thread safety: every method may be called from any thread. The clock's
// own mutex is taken inside the waiter's lock, never the other way round.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/cron/clock.h"

namespace kestrova::engine::testing {

class FakeClock : public cron::Clock {
 public:
  explicit FakeClock(cron::TimePoint start) : now_(start) {}

  cron::TimePoint now() const override;
  // Returns at once when the deadline has come; otherwise waits on `cv`
  // briefly (the time may move without a notification) and lets the caller
  // look again.
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  cron::TimePoint deadline) const override;

  void set(cron::TimePoint now);
  void advance(std::chrono::seconds by);

  // Waits until a thread that read the time as it is now has gone back to
  // waiting on the clock: the timer has done everything the current time
  // asks of it (the jobs it started may still be running). False when that
  // does not happen within a few seconds, as when no timer runs. Meant for
  // a clock with one waiter.
  [[nodiscard]] bool settle() const;
  // How many threads wait on the clock now; none once the runner stopped.
  std::size_t waiters() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable settled_cv_;
  cron::TimePoint now_;        // guarded by mu_
  std::uint64_t version_ = 0;  // guarded by mu_; counts the moves of now_
  // The version of the time a waiter last went to sleep with; guarded by mu_.
  mutable std::optional<std::uint64_t> settled_;
  mutable std::size_t waiters_ = 0;  // guarded by mu_
  // The version each thread last read, to tell what a waiter has seen.
  mutable std::map<std::thread::id, std::uint64_t> read_;  // guarded by mu_
};

}  // namespace kestrova::engine::testing
