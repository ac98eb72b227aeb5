/*
 * Follows a claim through winning, refusal, moving, finishing, taking over and failure, and checks
 * what each leaves in the integration's row and in the stop latch. Tests start from a fresh
 * ClaimWorld with one idle integration and mostly end the claim by closing a scope, so that the
 * destructor's release is tested too. Database failures are provoked by renaming the integrations
 * table.
 */
#include "engine/run_claim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include "engine/testing/engine_world.h"

namespace kestrova::engine {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// One integration in its own world. `world` has to be declared before `id`, whose initializer adds
// the rows through it.
struct ClaimWorld {
  testing::EngineWorld world;
  std::int32_t id =
      world.add_integration("Job", world.add_wholesaler("Source"), world.add_platform());

  ClaimWorld() {
    // These values are baselines: a booked run turns run_count from NULL into 1, a mere release
    // leaves it NULL, and the old sync time shows whether finish() replaced it. No WHERE is
    // needed, as the table holds one row.
    world.sql(
        "UPDATE integrations SET status = 'idle', run_count = NULL, "
        "last_successful_sync_at = '2020-01-02 03:04:05+00:00'");
  }
  Result<std::optional<RunClaim>> claim() {
    return RunClaim::claim(world.db(), world.stop_signal, world.cat.log, id);
  }
  std::string status() { return world.integration(id).status; }
};

TEST(RunClaimTest, AClaimHoldsTheRowAndTheLatchUntilItIsDestroyed) {
  ClaimWorld w;
  {
    auto claimed = w.claim();
    ASSERT_TRUE(claimed);
    ASSERT_TRUE(*claimed);
    RunClaim run = std::move(**claimed);
    EXPECT_EQ(w.status(), "running");
    EXPECT_EQ(w.claim(), std::nullopt) << "a second claim while the first is held";

    const StopTest stopped = run.stop_test();
    EXPECT_FALSE(stopped());
    w.world.stop_signal.stop(w.id);
    EXPECT_TRUE(stopped());

    // Moving hands the run on; the moved-from claim ends nothing.
    RunClaim moved = std::move(run);
    { RunClaim gone = std::move(moved); }
    // Only `gone` still held the run, and the end of its scope released it. `run` and `moved` are
    // alive here and must not release again when they go.
    EXPECT_EQ(w.status(), "idle");
    // The stop was raised above, so false here shows that the release removed the latch, and that
    // the test still works after two moves.
    EXPECT_FALSE(stopped());
  }
  EXPECT_FALSE(w.world.stop_signal_left(w.id));
  EXPECT_EQ(w.world.integration(w.id).run_count, std::nullopt) << "a release is not a run";
  EXPECT_TRUE(w.claim().value());
}

TEST(RunClaimTest, APreviewClaimHoldsTheRunAndGivesTheRowBackAsItWas) {
  ClaimWorld w;
  // A NULL status and an old updated_at would both expose a release that simply wrote "idle" or
  // touched the row's time.
  w.world.sql("UPDATE integrations SET status = NULL, updated_at = '2021-05-06 07:08:09+00:00'");
  // In SQL, || gives NULL as soon as one operand is NULL; quote() turns such a value into the text
  // NULL, so the columns that may be NULL can still be compared.
  const auto row_text = [&] {
    return w.world.value<std::string>(
        "SELECT quote(status) || '|' || updated_at || '|' || quote(run_count) || '|' || "
        "quote(last_run_at) FROM integrations");
  };
  const std::string before = row_text();
  {
    auto claimed =
        RunClaim::claim_for_preview(w.world.db(), w.world.stop_signal, w.world.cat.log, w.id);
    ASSERT_TRUE(claimed);
    ASSERT_TRUE(*claimed);
    RunClaim preview = std::move(**claimed);
    EXPECT_EQ(w.status(), "running");
    EXPECT_EQ(w.claim(), std::nullopt) << "no run starts during a preview";
    EXPECT_EQ(RunClaim::claim_for_preview(w.world.db(), w.world.stop_signal, w.world.cat.log, w.id)
                  .value(),
              std::nullopt);
    w.world.stop_signal.stop(w.id);
    EXPECT_TRUE(preview.stop_test()());
    preview.finish(common::now_local());  // records nothing for a preview
  }
  EXPECT_EQ(row_text(), before);
  EXPECT_FALSE(w.world.stop_signal_left(w.id));
}

TEST(RunClaimTest, FinishRecordsTheOutcomeOnce) {
  struct Case {
    const char* name;
    bool synced;
  };
  for (const Case& c : {Case{"success", true}, Case{"any other outcome", false}}) {
    SCOPED_TRACE(c.name);
    ClaimWorld w;
    auto claimed = w.claim();
    ASSERT_TRUE(claimed && *claimed);
    RunClaim run = std::move(**claimed);
    const auto synced_at = common::now_local();

    run.finish(c.synced ? std::optional(synced_at) : std::nullopt);
    // The repeat passes a sync time on purpose: if it got through, the case without a sync would
    // lose its 2020 value, and both cases would count a second run.
    run.finish(synced_at);
    run.release();

    const auto row = w.world.integration(w.id);
    EXPECT_EQ(row.status, "idle");
    EXPECT_EQ(row.run_count, 1);
    EXPECT_TRUE(row.last_run_at.has_value());
    EXPECT_EQ(w.world.value<std::string>("SELECT last_successful_sync_at FROM integrations"),
              c.synced ? common::format_catalogue_time(synced_at) : "2020-01-02 03:04:05+00:00");
    EXPECT_FALSE(w.world.stop_signal_left(w.id));
  }
}

TEST(RunClaimTest, AStopSentBeforeTheClaimIsKeptForTheRun) {
  ClaimWorld w;
  // The latch is opened and raised before any claim exists; the start() in the claim's constructor
  // must then leave it raised.
  w.world.stop_signal.start(w.id);
  w.world.stop_signal.stop(w.id);
  auto claimed = w.claim();
  ASSERT_TRUE(claimed && *claimed);
  EXPECT_TRUE((*claimed)->stop_test()());
}

TEST(RunClaimTest, TakeOverRunsWhateverTheStatusAndLogsWhatItCannotWrite) {
  ClaimWorld w;
  // claim() turns a "stopping" row away, so this shows that take_over() skips that test.
  w.world.sql("UPDATE integrations SET status = 'stopping'");
  {
    RunClaim run = RunClaim::take_over(w.world.db(), w.world.stop_signal, w.world.cat.log, w.id);
    EXPECT_EQ(w.status(), "running");
  }
  EXPECT_EQ(w.status(), "idle");

  // With the table renamed, writing "running" and writing "idle" both fail. Each failure is only
  // logged, so the claim is still handed out and its latch is still cleared.
  w.world.sql("ALTER TABLE integrations RENAME TO gone");
  {
    RunClaim run = RunClaim::take_over(w.world.db(), w.world.stop_signal, w.world.cat.log, w.id);
    EXPECT_FALSE(run.stop_test()());
  }
  const auto lines = w.world.process_lines();
  EXPECT_THAT(lines,
              Contains(HasSubstr("Failed to update integration status to running: no such table")));
  EXPECT_THAT(lines,
              Contains(HasSubstr("Failed to update integration status to idle: no such table")));
  EXPECT_FALSE(w.world.stop_signal_left(w.id));
}

TEST(RunClaimTest, AFailedClaimIsReturned) {
  ClaimWorld w;
  w.world.sql("ALTER TABLE integrations RENAME TO gone");
  auto claimed = w.claim();
  ASSERT_FALSE(claimed);
  EXPECT_THAT(claimed.error().message(), HasSubstr("no such table: integrations"));
  // No RunClaim was constructed, so no latch was opened.
  EXPECT_FALSE(w.world.stop_signal_left(w.id));
}

}  // namespace
}  // namespace kestrova::engine
