/*
 * Keeps one atomic latch per id, with map changes and latch access under different lock modes so
 * that frequent polling does not block other polls.
 */
#include "engine/stop_signal.h"

#include <mutex>

namespace kestrova::engine {

void StopSignal::start(std::int32_t integration_id) {
  std::unique_lock lock(mu_);
  // Assigning false here would reopen a latch already raised, and a stop requested before a
  // repeated start would be forgotten.
  latches_.try_emplace(integration_id, false);
}

void StopSignal::stop(std::int32_t integration_id) {
  std::shared_lock lock(mu_);
  auto it = latches_.find(integration_id);
  if (it == latches_.end()) return;
  // Racing Stop calls may all get here; storing true again is harmless.
  it->second.store(true, std::memory_order_release);
}

bool StopSignal::is_stopped(std::int32_t integration_id) const {
  std::shared_lock lock(mu_);
  auto it = latches_.find(integration_id);
  return it != latches_.end() && it->second.load(std::memory_order_acquire);
}

void StopSignal::clear(std::int32_t integration_id) {
  std::unique_lock lock(mu_);
  latches_.erase(integration_id);
}

}  // namespace kestrova::engine
