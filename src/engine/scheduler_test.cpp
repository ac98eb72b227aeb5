/*
 * Drives a Scheduler with a clock that the tests move by hand, so cron jobs come due without real
 * waiting. SchedulerWorld holds the world, the clock and the scheduler; a test adds its
 * integration rows before start(), which reads them once, then advances the clock and looks at the
 * process log, the rows and the recorded calls. Jobs run beside the test's own thread, so a test
 * polls with eventually() for something that must happen, and calls stop(), which waits for the
 * jobs, before asserting that something did not.
 */
#include "engine/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/testing/engine_world.h"
#include "engine/testing/fake_clock.h"

namespace kestrova::engine {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::FakeClock;

// Polls every 2 ms for up to 10 s of real time, independent of the FakeClock, and returns as soon
// as the condition holds. The deadline is looked at only after a failed try, so the condition is
// tested at least once, and a job that never acts fails the test instead of hanging it.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The member order matters: the scheduler is built from `world` and `clock`, so they come before
// it, and it is destroyed before them while its jobs may still be using them.
struct SchedulerWorld {
  testing::EngineWorld world;
  // Starts at 10:00:30 on 10 May 2024, away from a minute boundary, so no five-field schedule is
  // due at the very start.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(
      std::chrono::sys_days(std::chrono::year(2024) / 5 / 10) + 10h + 30s);
  Scheduler scheduler{world.db(), world.executor, world.stop_signal, world.cat.log, clock};
  std::int32_t wholesaler_id = world.add_wholesaler("Source");
  std::int32_t platform_id = world.add_platform();

  // `enabled` and `schedule` are optional so that a test can store NULL as well as false or an
  // empty string. The first row added gets id 1, which the expected log lines rely on.
  std::int32_t add_job(std::string name, std::optional<bool> enabled,
                       std::optional<std::string> schedule, std::string status = "idle") {
    catalogue::Integration row{.name = std::move(name),
                               .wholesaler_id = wholesaler_id,
                               .platform_id = platform_id,
                               .is_enabled = enabled,
                               .status = std::move(status),
                               .schedule = std::move(schedule)};
    return world.add(row);
  }
  bool logged(const std::string& line) {
    const auto lines = world.process_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST(SchedulerTest, StartSchedulesEnabledIntegrationsWithASchedule) {
  SchedulerWorld s;
  // The rows get the ids 1 to 8 in the order they are added, and the log lines below name them: 6
  // has the six-field expression, 7 is "@hourly" and 8 the far-future interval. A row inserted in
  // between shifts those numbers.
  const auto every_five = s.add_job("every five", true, "*/5 * * * *");
  const auto empty = s.add_job("empty", true, "");
  const auto none = s.add_job("none", true, std::nullopt);
  const auto disabled = s.add_job("disabled", false, "*/5 * * * *");
  const auto unset = s.add_job("enabled unset", std::nullopt, "*/5 * * * *");
  const auto seconds = s.add_job("with seconds", true, "0 0 * * * *");
  const auto hourly = s.add_job("hourly", true, "@hourly");
  // Stored by an older version that accepted it; it overflowed the clock.
  const auto far_future = s.add_job("far future", true, "@every 2562047h");

  ASSERT_TRUE(s.scheduler.start());

  const auto lines = s.world.process_lines();
  EXPECT_THAT(lines, Contains("Starting integration scheduler"));
  EXPECT_THAT(lines, Contains("Scheduled integration 1 with cron expression: */5 * * * *"));
  EXPECT_THAT(lines, Contains("Failed to schedule integration 6: expected exactly 5 fields, "
                              "found 6: [0 0 * * * *]"));
  EXPECT_THAT(lines, Contains("Scheduled integration 7 with cron expression: @hourly"));
  // 2562047 hours are about 292 years, far above the limit of 8760 hours, so the expression is
  // refused when it is parsed and never reaches the runner.
  EXPECT_THAT(lines, Contains("Failed to schedule integration 8: interval out of range @every "
                              "2562047h: expected between 1s and 8760h (one year)"));
  EXPECT_TRUE(s.scheduler.is_scheduled(every_five));
  EXPECT_TRUE(s.scheduler.is_scheduled(hourly));
  // Rows passed over in silence (empty, NULL or not enabled) and rows whose expression was
  // rejected end up alike: no job, and so no next time.
  for (auto id : {empty, none, disabled, unset, seconds, far_future}) {
    EXPECT_FALSE(s.scheduler.is_scheduled(id)) << id;
    EXPECT_EQ(s.scheduler.next_run(id), std::nullopt) << id;
  }
  // From 10:00:30 the next minute divisible by five is 10:05.
  EXPECT_EQ(s.scheduler.next_run(every_five),
            std::chrono::sys_days(std::chrono::year(2024) / 5 / 10) + 10h + 5min);
  s.scheduler.stop();
  EXPECT_EQ(s.world.process_lines().back(), "Stopping integration scheduler");
}

TEST(SchedulerTest, StartReturnsAFailedRead) {
  SchedulerWorld s;
  s.world.sql("DROP TABLE integrations");
  EXPECT_FALSE(s.scheduler.start());
}

TEST(SchedulerTest, RefreshIntegration) {
  struct Case {
    std::string name;
    std::string update_sql;  // applied to the scheduled row before the refresh
    bool refresh_missing_row;
    std::string want_error;  // empty: success
    std::string want_line;   // empty: none expected
    bool want_scheduled;
  };
  // Two cases fail with opposite effects on the job. The six-field expression is rejected after
  // the old job was removed, so nothing stays scheduled; the missing row fails the read before the
  // job is touched, so it stays.
  const Case cases[] = {
      {"new expression", "UPDATE integrations SET schedule = '@daily'", false, "",
       "Refreshed integration 1 with cron expression: @daily", true},
      {"six fields", "UPDATE integrations SET schedule = '0 0 * * * *'", false,
       "expected exactly 5 fields, found 6: [0 0 * * * *]", "", false},
      {"disabled", "UPDATE integrations SET is_enabled = 0", false, "",
       "Integration 1 disabled or has no schedule, removed from cron", false},
      {"enabled NULL", "UPDATE integrations SET is_enabled = NULL", false, "",
       "Integration 1 disabled or has no schedule, removed from cron", false},
      {"schedule emptied", "UPDATE integrations SET schedule = ''", false, "",
       "Integration 1 disabled or has no schedule, removed from cron", false},
      {"row missing: nothing changes", "", true, "record not found", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulerWorld s;
    const auto id = s.add_job("job", true, "*/5 * * * *");
    ASSERT_TRUE(s.scheduler.start());
    ASSERT_TRUE(s.scheduler.is_scheduled(id));
    if (!c.update_sql.empty()) s.world.sql(c.update_sql);
    // Counted after start() has logged, so that only the lines written by the refresh are
    // compared.
    const auto before = s.world.process_lines().size();

    // The world holds a single row, so id + 1 names none. The final check still looks at `id`,
    // whose job must survive a refresh of another integration.
    auto status = s.scheduler.refresh_integration(c.refresh_missing_row ? id + 1 : id);

    if (c.want_error.empty()) {
      EXPECT_TRUE(status);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.want_error);
    }
    const auto lines = s.world.process_lines();
    const std::vector<std::string> new_lines(lines.begin() + before, lines.end());
    if (c.want_line.empty()) {
      EXPECT_THAT(new_lines, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(new_lines, ::testing::ElementsAre(c.want_line));
    }
    EXPECT_EQ(s.scheduler.is_scheduled(id), c.want_scheduled);
  }
}

TEST(SchedulerTest, RemoveSchedule) {
  SchedulerWorld s;
  const auto id = s.add_job("job", true, "@every 1m");
  ASSERT_TRUE(s.scheduler.start());
  s.scheduler.remove_schedule(id);
  // Removing an integration that has no job must simply do nothing.
  s.scheduler.remove_schedule(id + 1);
  EXPECT_FALSE(s.scheduler.is_scheduled(id));

  // Two minutes are enough to make an "@every 1m" job due, so the absence of calls below shows
  // that the job is really gone.
  s.clock->advance(2min);
  ASSERT_TRUE(s.clock->settle());
  // Once stopped, any run a job started has ended.
  s.scheduler.stop();
  EXPECT_TRUE(s.world.source->calls().empty());
}

TEST(SchedulerTest, DueJobSkipsARunningIntegration) {
  SchedulerWorld s;
  // The row says "running" although no claim is held in this test, which is how a run owned by
  // someone else looks to the job.
  const auto id = s.add_job("job", true, "@every 1m", "running");
  ASSERT_TRUE(s.scheduler.start());
  s.clock->advance(1min);

  // Waits for the log line before stopping; a stop() that came first could keep the job from
  // firing, and the checks below would pass without testing the skip.
  ASSERT_TRUE(eventually(
      [&] { return s.logged("Integration 1 is not idle (status: running), skipping"); }));
  s.scheduler.stop();
  EXPECT_TRUE(s.world.source->calls().empty());
  EXPECT_TRUE(s.world.logs().empty());
  // A skipped job won no claim and has nothing to release; writing "idle" here would open the row
  // to a second run beside the first.
  EXPECT_EQ(s.world.integration(id).status, "running");
}

TEST(SchedulerTest, FailedRunIsLogged) {
  SchedulerWorld s;
  s.add_job("job", true, "@every 1m");
  // The schedule has to be loaded while the table still exists, as start() would otherwise return
  // the failed read.
  ASSERT_TRUE(s.scheduler.start());
  // Neither the claim nor the run can read the row any more.
  s.world.sql("ALTER TABLE integrations RENAME TO gone");
  s.clock->advance(1min);

  // The failed claim leads to take_over(), which logs its own failed write and goes on. The line
  // awaited here comes afterwards, from the error that the executor returns.
  ASSERT_TRUE(eventually(
      [&] { return s.logged("Integration 1 execution failed: no such table: integrations"); }));
  s.scheduler.stop();
}

// Stop holds its caller until the run a job started has written its final
// line, and nothing fires after it.
TEST(SchedulerTest, StopWaitsForTheRunInProgress) {
  SchedulerWorld s;
  const auto id = s.add_job("job", true, "@every 1m");
  std::mutex mu;
  std::condition_variable changed;
  bool in_sync = false;
  bool release = false;
  // Called within the job's run: it reports that the sync was reached and then blocks until the
  // test sets `release`. Waiting gives up `mu`, so the test can take it meanwhile, and the 10 s
  // limit ends the run even if the test never gets that far.
  s.world.shop->during_sync = [&](const IntegrationSyncData&,
                                  const StopTest&) -> Result<std::optional<SyncResult>> {
    std::unique_lock lock(mu);
    in_sync = true;
    changed.notify_all();
    changed.wait_for(lock, 10s, [&] { return release; });
    SyncResult result;
    // Shows up as "1 created" in the final log line checked below.
    result.created = 1;
    return result;
  };
  ASSERT_TRUE(s.scheduler.start());
  s.clock->advance(1min);
  {
    std::unique_lock lock(mu);
    // stop() may be called only once the job is inside the sync; any earlier there might be no run
    // for it to wait for.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return in_sync; }));
  }

  std::atomic<bool> stopped{false};
  // stop() is expected to block, so it gets a thread of its own while this one watches that it
  // does not return.
  std::thread stopper([&] {
    s.scheduler.stop();
    stopped = true;
  });
  // Gives a stop() that does not wait the time to return and set the flag. A slow machine cannot
  // make the check fail, because the sync is still held.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(stopped.load());
  {
    // Set under `mu`, so the change cannot fall between the hook's test of `release` and its going
    // to sleep, where the notification would be missed.
    std::lock_guard lock(mu);
    release = true;
  }
  changed.notify_all();
  stopper.join();

  // The join means that stop() has returned, so the log and the row are read without polling: a
  // run still in progress would show here as a missing last line or a status other than "idle".
  const auto logs = s.world.logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().message, "[Shop] Sync completed: 1 created, 0 updated, 0 mapped");
  EXPECT_EQ(s.world.integration(id).status, "idle");
  EXPECT_EQ(s.world.value<std::string>("SELECT \"trigger\" FROM runs"), "schedule");

  // No timer waits on the clock any more, so moving it can fire nothing.
  EXPECT_EQ(s.clock->waiters(), 0u);
  s.clock->advance(5min);
  EXPECT_EQ(s.world.shop->calls().size(), 1u);
  // A job that came due during the run would have been turned away with a "skipping" line and made
  // no call, so the call count alone would not reveal it.
  EXPECT_THAT(s.world.process_lines(), Not(Contains(HasSubstr("skipping"))));
}

}  // namespace
}  // namespace kestrova::engine
