#include "api/background_tasks.h"

#include <system_error>
#include <thread>

namespace kestrova::api {

BackgroundTasks::BackgroundTasks() : shared_(std::make_shared<Shared>()) {}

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
    std::thread([task = std::move(task), finished]() mutable {
      try {
        task();
      } catch (...) {
        // The request that started the task has been answered; there is
        // no one left to report to.
      }
      finished();
    }).detach();
  } catch (const std::system_error& e) {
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
