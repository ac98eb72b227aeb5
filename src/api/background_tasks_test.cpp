#include "api/background_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>

namespace kestrova::api {
namespace {

TEST(BackgroundTasksTest, TasksRunApartFromTheCallerAndOutliveTheirOwner) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> done = 0;
  std::promise<std::string> reported;
  auto tasks = std::make_unique<BackgroundTasks>(
      [&](std::string_view what) { reported.set_value(std::string(what)); });
  ASSERT_TRUE(tasks->start([&] {
    opened.wait();
    ++done;
  }));
  ASSERT_TRUE(tasks->start([] { throw std::runtime_error("a failing task ends alone"); }));
  EXPECT_FALSE(tasks->wait_idle(std::chrono::milliseconds(20)));
  EXPECT_GE(tasks->running(), 1u);

  BackgroundTasks observer = *tasks;  // shares the count
  tasks.reset();
  gate.set_value();
  EXPECT_TRUE(observer.wait_idle(std::chrono::seconds(5)));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(observer.running(), 0u);
  EXPECT_EQ(reported.get_future().get(), "a failing task ends alone");
}

}  // namespace
}  // namespace kestrova::api
