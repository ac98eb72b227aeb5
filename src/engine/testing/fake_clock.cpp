#include "engine/testing/fake_clock.h"

#include <algorithm>

namespace kestrova::engine::testing {
namespace {

// The time moves without notifying the waiter's condition variable, so a
// waiter looks again this often.
constexpr auto kPoll = std::chrono::milliseconds(1);
constexpr auto kSettleLimit = std::chrono::seconds(10);

}  // namespace

cron::TimePoint FakeClock::now() const {
  std::lock_guard guard(mu_);
  read_[std::this_thread::get_id()] = version_;
  return now_;
}

void FakeClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           cron::TimePoint deadline) const {
  {
    std::lock_guard guard(mu_);
    if (now_ >= deadline) return;
    // Going to sleep with the time this thread last read: everything that
    // time asked of it is done.
    if (const auto read = read_.find(std::this_thread::get_id()); read != read_.end()) {
      settled_ = std::max(settled_.value_or(0), read->second);
    }
    ++waiters_;
  }
  settled_cv_.notify_all();
  cv.wait_for(lock, kPoll);
  std::lock_guard guard(mu_);
  --waiters_;
}

void FakeClock::set(cron::TimePoint now) {
  std::lock_guard guard(mu_);
  now_ = now;
  ++version_;
}

void FakeClock::advance(std::chrono::seconds by) {
  std::lock_guard guard(mu_);
  now_ += by;
  ++version_;
}

bool FakeClock::settle() const {
  std::unique_lock lock(mu_);
  return settled_cv_.wait_for(lock, kSettleLimit,
                              [this] { return settled_ && *settled_ == version_; });
}

std::size_t FakeClock::waiters() const {
  std::lock_guard guard(mu_);
  return waiters_;
}

}  // namespace kestrova::engine::testing
