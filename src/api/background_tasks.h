#pragma once
// Work that a request starts and that outlives it: integration runs and
// forced fetches. Each task runs on a thread of its own, which nothing
// cancels when the client goes away.
//
// Thread safety: start() and wait_idle() may be called from any thread. The
// threads are detached and share only a counter with this object, so the
// object may be destroyed while tasks still run; what a task borrows (the
// catalogue, the executor) must then outlive the task, which the host
// ensures by waiting (wait_idle) or by ending the process.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/error.h"

namespace kestrova::api {

class BackgroundTasks {
 public:
  // Told, from the task's thread, the text of an exception that ended a task.
  using FaultReport = std::function<void(std::string_view what)>;

  // Without a report, faults go to standard error.
  explicit BackgroundTasks(FaultReport report_fault = {});

  // Runs `task` on a new thread; fails only when no thread can be started.
  // An exception leaving the task ends the task, not the process, and is
  // reported.
  Status start(std::function<void()> task);

  // Waits until no task is running or `timeout` has passed; true when none
  // is running.
  bool wait_idle(std::chrono::milliseconds timeout) const;

  std::size_t running() const;

 private:
  struct Shared {
    mutable std::mutex mu;
    std::condition_variable idle;
    std::size_t running = 0;   // guarded by mu
    FaultReport report_fault;  // set once, before any task
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace kestrova::api
