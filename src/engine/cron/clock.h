#pragma once
// The time source of the cron runner, replaceable so that tests can move
// time without waiting for it.

#include <condition_variable>
#include <mutex>

#include "engine/cron/schedule.h"

namespace kestrova::engine::cron {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Waits on `cv` (with `lock` held on entry and on return) until `deadline`
  // by this clock or a notification; may return early, callers re-check.
  virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          TimePoint deadline) const = 0;
};

// The system's wall clock.
class SystemClock : public Clock {
 public:
  TimePoint now() const override;
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  TimePoint deadline) const override;
};

}  // namespace kestrova::engine::cron
