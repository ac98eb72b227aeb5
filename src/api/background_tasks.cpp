#include "api/background_tasks.h"

#include <cstdio>
#include <exception>
#include <thread>

namespace kestrova::api {

BackgroundTasks::BackgroundTasks(FaultReport report_fault) : shared_(std::make_shared<Shared>()) {
  shared_->report_fault = std::move(report_fault);
}

Status BackgroundTasks::start(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->mu);
    ++shared_->running;
  }
  auto finished = [shared = shared_] {
    std::lock_guard lock(shared->mu);
    --shared->running;
    shared->idle.notify_all();
  };
  try {
    std::thread([task = std::move(task), finished, shared = shared_]() mutable {
      // The request that started the task has been answered; the report is
      // the only trace a failure leaves. Nothing may leave this thread: it
      // would end the process.
      auto report = [&](std::string_view what) noexcept {
        try {
          if (shared->report_fault) {
            shared->report_fault(what);
          } else {
            std::fprintf(stderr, "background task failed: %.*s\n", static_cast<int>(what.size()),
                         what.data());
          }
        } catch (...) {
        }
      };
      try {
        task();
      } catch (const std::exception& e) {
        report(e.what());
      } catch (...) {
        report("unknown exception");
      }
      finished();
    }).detach();
  } catch (const std::exception& e) {
    finished();
    return fail(std::string("failed to start a background task: ") + e.what());
  }
  return {};
}

bool BackgroundTasks::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mu);
  return shared_->idle.wait_for(lock, timeout, [&] { return shared_->running == 0; });
}

std::size_t BackgroundTasks::running() const {
  std::lock_guard lock(shared_->mu);
  return shared_->running;
}

}  // namespace kestrova::api
