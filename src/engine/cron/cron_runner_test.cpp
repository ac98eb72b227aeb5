#include "engine/cron/cron_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/cron/parser.h"
#include "engine/testing/fake_clock.h"

namespace kestrova::engine::cron {
namespace {

using namespace std::chrono_literals;

using testing::FakeClock;

TimePoint utc(int hour, int minute, int second = 0) {
  return std::chrono::sys_days(std::chrono::year(2024) / 5 / 10) + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second);
}

Schedule schedule_of(const char* expression) {
  auto schedule = parse(expression);
  EXPECT_TRUE(schedule.has_value()) << expression;
  return *schedule;
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(CronRunnerTest, FiresOncePerDueTimeAcrossClockJumps) {
  auto clock = std::make_shared<FakeClock>(utc(10, 0, 30));
  CronRunner runner(clock);
  std::atomic<int> runs{0};
  runner.add(schedule_of("CRON_TZ=UTC */5 * * * *"), [&] { ++runs; });
  runner.start();
  ASSERT_TRUE(clock->settle());
  EXPECT_EQ(runs.load(), 0);

  clock->set(utc(10, 5));
  ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));

  // Back before the due time just served, then past it again.
  clock->set(utc(10, 4));
  ASSERT_TRUE(clock->settle());
  clock->set(utc(10, 5, 30));
  ASSERT_TRUE(clock->settle());
  EXPECT_EQ(runs.load(), 1);

  // Forward over four due times: one run.
  clock->set(utc(10, 27));
  ASSERT_TRUE(eventually([&] { return runs.load() == 2; }));
  ASSERT_TRUE(clock->settle());
  EXPECT_EQ(runs.load(), 2);

  clock->set(utc(10, 30));
  EXPECT_TRUE(eventually([&] { return runs.load() == 3; }));
  // Once stopped, every execution the timer started has returned: a run
  // that began after one of the checks above shows here.
  runner.stop();
  EXPECT_EQ(runs.load(), 3);
}

TEST(CronRunnerTest, AnIntervalPastTheEndOfTheClockNeverFires) {
  auto clock = std::make_shared<FakeClock>(utc(10, 0));
  CronRunner runner(clock);
  std::atomic<int> runs{0};
  // The parser refuses this interval; the runner must stay sane regardless.
  runner.add(Schedule(std::chrono::hours(2562047)), [&] { ++runs; });
  std::atomic<int> beacon{0};
  runner.add(schedule_of("@every 1m"), [&] { ++beacon; });
  runner.start();

  clock->set(utc(10, 1));
  ASSERT_TRUE(eventually([&] { return beacon.load() == 1; }));
  clock->set(utc(10, 2));
  ASSERT_TRUE(eventually([&] { return beacon.load() == 2; }));
  // The timer has gone round twice; a wrapped due time would have fired by now.
  EXPECT_EQ(runs.load(), 0);
}

TEST(CronRunnerTest, AJobThatThrowsEndsOnlyItsOwnExecution) {
  auto clock = std::make_shared<FakeClock>(utc(10, 0));
  CronRunner runner(clock);
  std::atomic<int> runs{0};
  runner.add(schedule_of("@every 1m"), [&] {
    ++runs;
    throw std::length_error("field value too large");
  });
  runner.start();
  clock->set(utc(10, 1));
  ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
  clock->set(utc(10, 2));
  ASSERT_TRUE(eventually([&] { return runs.load() == 2; }));
}

TEST(CronRunnerTest, RemovedJobNoLongerFires) {
  auto clock = std::make_shared<FakeClock>(utc(10, 0));
  CronRunner runner(clock);
  std::atomic<int> removed_runs{0};
  std::atomic<int> kept_runs{0};
  const int removed = runner.add(schedule_of("@every 1m"), [&] { ++removed_runs; });
  runner.add(schedule_of("@every 1m"), [&] { ++kept_runs; });
  runner.start();

  clock->set(utc(10, 1));
  ASSERT_TRUE(eventually([&] { return removed_runs.load() == 1 && kept_runs.load() == 1; }));
  runner.remove(removed);
  clock->set(utc(10, 2));
  ASSERT_TRUE(eventually([&] { return kept_runs.load() == 2; }));
  ASSERT_TRUE(clock->settle());
  // Once stopped, every execution the timer started has returned.
  runner.stop();
  EXPECT_EQ(removed_runs.load(), 1);
}

TEST(CronRunnerTest, StopWaitsForRunningJob) {
  auto clock = std::make_shared<FakeClock>(utc(10, 0));
  CronRunner runner(clock);
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  runner.add(schedule_of("@every 1m"), [&] {
    started = true;
    std::this_thread::sleep_for(200ms);
    finished = true;
  });
  runner.start();
  clock->set(utc(10, 1));
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  runner.stop();
  EXPECT_TRUE(finished.load());
}

// A job still running when it comes due again is started again, on a thread
// of its own, alongside the first execution.
TEST(CronRunnerTest, OverlappingExecutionsRunConcurrently) {
  auto clock = std::make_shared<FakeClock>(utc(10, 0));
  CronRunner runner(clock);
  std::mutex mu;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<int> in_flight{0};
  runner.add(schedule_of("@every 1m"), [&] {
    ++in_flight;
    std::unique_lock lock(mu);
    released_cv.wait(lock, [&] { return released; });
  });
  runner.start();

  clock->set(utc(10, 1));
  ASSERT_TRUE(eventually([&] { return in_flight.load() == 1; }));
  clock->set(utc(10, 2));
  EXPECT_TRUE(eventually([&] { return in_flight.load() == 2; }));

  {
    std::lock_guard lock(mu);
    released = true;
  }
  released_cv.notify_all();
  runner.stop();
}

TEST(CronRunnerTest, FiresOnTheSystemClock) {
  CronRunner runner;
  std::atomic<int> runs{0};
  runner.add(schedule_of("@every 1s"), [&] { ++runs; });
  runner.start();
  EXPECT_TRUE(eventually([&] { return runs.load() >= 1; }));
  runner.stop();
}

}  // namespace
}  // namespace kestrova::engine::cron
