#pragma once
// The process-wide registry of stop requests for integration runs, keyed by
// integration id. An entry exists only while a run of that integration is in
// progress; its one-shot latch, once raised, stays raised until the run's
// Clear.
//
// Thread safety: every method may be called from any thread. The map is read
// under the shared lock and changed under the exclusive lock; a latch is an
// atomic flag, so raising and testing it need only the shared lock.

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <unordered_map>

namespace kestrova::engine {

class StopSignal {
 public:
  // Registers an open latch for the id; an existing entry, raised or not, is
  // kept as it is.
  void start(std::int32_t integration_id);
  // Raises the id's latch. Does nothing when the id has no entry (the request
  // is lost, it never reaches a later run) or the latch is already raised.
  void stop(std::int32_t integration_id);
  // True only when the id has an entry and its latch is raised.
  bool is_stopped(std::int32_t integration_id) const;
  // Removes the id's entry, raised or not; does nothing without one.
  void clear(std::int32_t integration_id);

 private:
  mutable std::shared_mutex mu_;
  // Nodes never move, so a latch found under the shared lock stays valid
  // until the lock is released.
  std::unordered_map<std::int32_t, std::atomic<bool>> latches_;  // guarded by mu_
};

}  // namespace kestrova::engine
