#include "engine/cron/clock.h"

namespace kestrova::engine::cron {

TimePoint SystemClock::now() const { return std::chrono::system_clock::now(); }

void SystemClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             TimePoint deadline) const {
  cv.wait_until(lock, deadline);
}

}  // namespace kestrova::engine::cron
