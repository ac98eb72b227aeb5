// The record a run leaves: its row with outcome and counts, the changes the
// shop reported, its id on every log line, the pruned history and the
// run-ended hook; and a preview recorded as a run of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/fetch_counts.h"
#include "catalogue/run_store.h"
#include "engine/executor.h"
#include "engine/run_changes.h"
#include "engine/testing/engine_world.h"

namespace kestrova::engine {
namespace {

using catalogue::ChangeKind;
using catalogue::RunOutcome;
using ::testing::Each;
using testing::EngineWorld;
using ::testing::HasSubstr;

// Numbers the products from 1 in both ids, so the third has db_product_id 3 and wholesaler id
// "W3". A count of 0 gives an empty catalogue.
std::vector<StandardProduct> products(int count) {
  std::vector<StandardProduct> out;
  for (int i = 1; i <= count; ++i) {
    StandardProduct product;
    product.db_product_id = i;
    product.wholesaler_product_id = fmt::format("W{}", i);
    out.push_back(std::move(product));
  }
  return out;
}

// The totals a shop claims in its answer. They are set apart from the changes it reports, so that
// a test can make the two differ and see which one the run's row takes.
SyncResult counted(int created, int updated, int failed, std::int64_t requests) {
  SyncResult result;
  result.created = created;
  result.updated = updated;
  result.failed = failed;
  result.requests = requests;
  return result;
}

// A shop that reports one change of each kind given and answers `result`.
std::function<Result<std::optional<SyncResult>>(const IntegrationSyncData&, const StopTest&)>
reporting(std::vector<ChangeKind> kinds, SyncResult result) {
  // The lambda owns its kinds and its result, so it can be stored in the fake shop and called
  // again by a later run, reporting the same changes each time.
  return [kinds = std::move(kinds), result](const IntegrationSyncData& data,
                                            const StopTest&) -> Result<std::optional<SyncResult>> {
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // Product ids simply count up from 1 and may go past the products fetched; the tests look at
      // kinds and numbers of changes, not at which product they name.
      data.run_changes->add({.product_id = static_cast<std::int32_t>(i + 1), .kind = kinds[i]});
    }
    return std::optional<SyncResult>(result);
  };
}

// Holds one integration with its own source and shop. world comes first because id is made from
// it, and each test case builds a new one so that rows, log lines and hook calls do not mix.
struct RunsWorld {
  EngineWorld world;
  std::int32_t id =
      world.add_integration("Job", world.add_wholesaler("Source"), world.add_platform());

  // Takes the claim over directly instead of competing for it, so a test can call this twice in a
  // row.
  Status run(RunOptions options = {}) {
    return world.executor.execute(
        RunClaim::take_over(world.db(), world.stop_signal, world.cat.log, id), options);
  }
  // Sets the row to idle first so that the preview claim can be had. Claiming can fail in two
  // ways, an error or no claim given, and both are turned into an error here; the double
  // dereference unwraps those two layers.
  Result<SyncPreview> preview() {
    world.sql("UPDATE integrations SET status = 'idle'");
    auto claimed = RunClaim::claim_for_preview(world.db(), world.stop_signal, world.cat.log, id);
    if (!claimed || !*claimed) return fail("not claimed");
    return world.executor.preview(std::move(**claimed));
  }
  // Takes the highest id as the newest run, which also holds when a test has inserted older rows
  // by hand.
  catalogue::Run last_run() {
    const auto run_id = world.value<std::int64_t>("SELECT max(id) FROM runs");
    return world.db()
        .run([&](catalogue::Conn& conn) { return catalogue::get_run(conn, run_id); })
        .value();
  }
  // A NULL run_id comes back as nullopt, so lines without a recorded run stay visible to the
  // caller. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  std::vector<std::optional<std::int64_t>> log_run_ids() {
    std::vector<std::optional<std::int64_t>> ids;
    EXPECT_TRUE(world.db().run([&](catalogue::Conn& conn) {
      return conn.query("SELECT run_id FROM integration_logs ORDER BY id",
                        [&](const catalogue::Row& row) { ids.push_back(row.opt_int64(0)); });
    }));
    return ids;
  }
};

// Each case starts from three products and a shop that answers with an empty result, then changes
// one thing. The row, the last log line and the hook must afterwards tell the same story.
TEST(ExecutorRunsTest, ARunIsRecordedWithItsOutcomeCountsAndFinalLine) {
  struct Case {
    const char* name;
    std::function<void(RunsWorld&)> arrange;
    RunOutcome outcome;
    std::string message;
    // fetched, created, updated (by price, stock, both), zeroed, failed, requests
    std::vector<std::int64_t> counts;
  };
  const Case cases[] = {
      {"a sync that changes products",
       [](RunsWorld& w) {
         // The shop's total of 4 updated includes the zeroed product, and the message repeats it.
         // The row counts the reported changes instead: 3 updated, one of each sort, and 1 zeroed.
         // Only the 7 requests come from the shop's answer.
         w.world.shop->during_sync =
             reporting({ChangeKind::kCreated, ChangeKind::kPrice, ChangeKind::kStock,
                        ChangeKind::kPriceStock, ChangeKind::kZeroed},
                       counted(1, 4, 0, 7));
       },
       RunOutcome::kSucceeded,
       "[Shop] Sync completed: 1 created, 4 updated, 0 mapped",
       {3, 1, 3, 1, 1, 1, 1, 0, 7}},
      {"products the shop refused",
       [](RunsWorld& w) {
         // One refused product is enough for the outcome to be failed, though the stock change of
         // the other is still counted.
         w.world.shop->during_sync =
             reporting({ChangeKind::kStock, ChangeKind::kFailed}, counted(0, 1, 1, 2));
       },
       RunOutcome::kFailed,
       "[Shop] Sync completed with errors: 0 created, 1 updated, 1 failed",
       {3, 0, 1, 0, 1, 0, 0, 1, 2}},
      {"the fetch fails",
       [](RunsWorld& w) { w.world.source->products = fail("refused"); },
       RunOutcome::kFailed,
       "Failed to fetch products from wholesaler",
       {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"the shop fails",
       [](RunsWorld& w) { w.world.shop->result = fail("401"); },
       RunOutcome::kFailed,
       "Failed to sync products on platform",
       {3, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a stop during the shop sync",
       [](RunsWorld& w) {
         auto report = reporting({ChangeKind::kCreated}, counted(1, 0, 0, 1));
         // The stop arrives while the shop is working, and the shop still reports and answers
         // normally. The outcome is stopped all the same, and both the created product and the 1
         // request are kept.
         w.world.shop->during_sync = [&w, report](const IntegrationSyncData& data,
                                                  const StopTest& stop) {
           w.world.stop_signal.stop(w.id);
           return report(data, stop);
         };
       },
       RunOutcome::kStopped,
       "Integration execution cancelled",
       {3, 1, 0, 0, 0, 0, 0, 0, 1}},
      {"the shrink guard",
       [](RunsWorld& w) {
         // Ten products were accepted last time and three come now, a drop of 70 percent, so the
         // guard ends the run before the shop. The message is left empty in this case, which skips
         // only the comparison with a fixed text.
         ASSERT_TRUE(w.world.db().run(
             [&](catalogue::Conn& conn) { return catalogue::record_fetch_count(conn, w.id, 10); }));
       },
       RunOutcome::kBlocked,
       "",
       {3, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a throw in the shop after it reported changes",
       [](RunsWorld& w) {
         auto report = reporting({ChangeKind::kCreated, ChangeKind::kStock}, counted(1, 1, 0, 2));
         w.world.shop->during_sync =
             [report](const IntegrationSyncData& data,
                      const StopTest& stop) -> Result<std::optional<SyncResult>> {
           (void)report(data, stop);
           // Changes reported before the throw are kept, so created and stock are 1 each. The
           // answer with its 2 requests never gets back to the run, so requests stays 0.
           throw std::runtime_error("out of memory");
         };
       },
       RunOutcome::kFailed,
       "Failed to sync products on platform",
       {3, 1, 1, 0, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunsWorld w;
    w.world.source->products = products(3);
    // Has to come before arrange, which may replace this answer with a failure.
    w.world.shop->result = std::optional<SyncResult>(SyncResult{});
    c.arrange(w);

    // Holds for the failed, stopped and blocked cases too, the throw included: how the sync went
    // is read from the row.
    ASSERT_TRUE(w.run());

    const catalogue::Run run = w.last_run();
    EXPECT_EQ(run.integration_id, w.id);
    EXPECT_EQ(run.trigger, catalogue::RunTrigger::kApi);
    EXPECT_EQ(run.outcome, c.outcome);
    const auto logs = w.world.logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(run.message, logs.back().message);
    if (!c.message.empty()) {
      EXPECT_EQ(run.message, c.message);
    }
    EXPECT_TRUE(run.started_at && run.ended_at);
    EXPECT_EQ(std::vector<std::int64_t>({run.fetched, run.created, run.updated, run.price_updates,
                                         run.stock_updates, run.price_stock_updates, run.zeroed,
                                         run.failed, run.requests}),
              c.counts);
    // Each also passes on an empty list; the check above that logs is not empty is what gives this
    // one its meaning.
    EXPECT_THAT(w.log_run_ids(), Each(std::optional<std::int64_t>(run.id)));
    const auto ended = w.world.ended_runs();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].id, run.id);
    EXPECT_EQ(ended[0].outcome, run.outcome);
    EXPECT_EQ(ended[0].message, run.message);
  }
}

// One product and thousands of changes: what is stored follows the shop's reports, not the number
// of products fetched.
TEST(ExecutorRunsTest, EveryReportedChangeIsStoredWithItsRun) {
  RunsWorld w;
  w.world.source->products = products(1);
  // Past two batches of the sink.
  const std::vector<ChangeKind> kinds(2345, ChangeKind::kStock);
  w.world.shop->during_sync = reporting(kinds, counted(0, 2345, 0, 0));
  ASSERT_TRUE(w.run());
  ASSERT_TRUE(w.run());  // a second run keeps its own

  const catalogue::Run run = w.last_run();
  EXPECT_EQ(run.updated, 2345);
  // Filtering by run id keeps the first run's 2345 rows out of the count, and the DISTINCT check
  // below shows that those rows are still there.
  EXPECT_EQ(w.world.value<std::int64_t>(
                fmt::format("SELECT count(*) FROM run_changes WHERE run_id = {} AND kind = "
                            "'stock'",
                            run.id)),
            2345);
  EXPECT_EQ(w.world.value<std::int64_t>("SELECT count(DISTINCT run_id) FROM run_changes"), 2);
}

TEST(ExecutorRunsTest, AScheduledRunIsMarkedAndTheHistoryKeepsTheNewestRuns) {
  RunsWorld w;
  // The two 1s are the source and the shop that RunsWorld has just created.
  const std::int32_t other = w.world.add_integration("Other", 1, 1);
  for (std::size_t i = 0; i < catalogue::kKeptRuns; ++i) {
    // The rows alternate, so this integration gets the odd ids 1, 3, 5 and the other one the even
    // ids. All share one start time, so only the id tells which is oldest. The word trigger is
    // quoted because it is an SQL keyword.
    w.world.sql(fmt::format(
        "INSERT INTO runs (integration_id, \"trigger\", outcome, started_at) VALUES ({}, "
        "'api', 'succeeded', '2024-01-01 00:00:00+00:00'), ({}, 'api', 'succeeded', "
        "'2024-01-01 00:00:00+00:00')",
        w.id, other));
  }
  // Gives a change to the oldest run of each integration: run 1 is about to be pruned, run 2 must
  // stay.
  w.world.sql("INSERT INTO run_changes (run_id, kind) VALUES (1, 'stock'), (2, 'stock')");
  w.world.source->products = products(1);

  ASSERT_TRUE(w.run(RunOptions{.trigger = catalogue::RunTrigger::kSchedule}));

  EXPECT_EQ(w.last_run().trigger, catalogue::RunTrigger::kSchedule);
  // The new run makes 501, so one row goes: run 1, which leaves 3 as the lowest id. The literals
  // 500 and 3 assume that kKeptRuns is 500 and must change along with it.
  EXPECT_EQ(w.world.value<std::int64_t>(
                fmt::format("SELECT count(*) FROM runs WHERE integration_id = {}", w.id)),
            500);
  EXPECT_EQ(w.world.value<std::int64_t>(
                fmt::format("SELECT min(id) FROM runs WHERE integration_id = {}", w.id)),
            3);
  EXPECT_EQ(w.world.value<std::int64_t>(
                fmt::format("SELECT count(*) FROM runs WHERE integration_id = {}", other)),
            500);
  // The change of run 1 went with its run, while the other integration's run and its change were
  // left alone.
  EXPECT_EQ(w.world.value<std::string>("SELECT group_concat(run_id) FROM run_changes"), "2");
}

TEST(ExecutorRunsTest, ARunWhoseRecordCannotBeWrittenStillRuns) {
  RunsWorld w;
  // Without these tables neither the run's row nor its changes can be stored. The integration's
  // own log and row are still writable, and they must show a normal success.
  w.world.sql("DROP TABLE run_changes; DROP TABLE runs");
  w.world.source->products = products(2);
  w.world.shop->during_sync = reporting({ChangeKind::kCreated}, counted(1, 0, 0, 0));

  ASSERT_TRUE(w.run());

  const auto logs = w.world.logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().level, "success");
  // With no row there is no id to refer to, so the log lines carry NULL rather than 0.
  EXPECT_THAT(w.log_run_ids(), Each(std::optional<std::int64_t>()));
  EXPECT_TRUE(w.world.integration(w.id).last_successful_sync_at);
  EXPECT_EQ(w.world.integration(w.id).status, "idle");
  const auto ended = w.world.ended_runs();
  ASSERT_EQ(ended.size(), 1u);
  // The hook is still told, with id 0 marking the missing row. The created count below is right
  // even so, as counting does not depend on the changes being stored.
  EXPECT_EQ(ended[0].id, 0);
  EXPECT_EQ(ended[0].outcome, RunOutcome::kSucceeded);
  EXPECT_EQ(ended[0].created, 1);
  const auto lines = w.world.process_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("goes on unrecorded") != std::string::npos;
  }));
}

TEST(ExecutorRunsTest, APreviewIsRecordedWithAllItsPlannedChangesAndNoHook) {
  struct Case {
    const char* name;
    std::function<void(RunsWorld&)> arrange;
    RunOutcome outcome;
    std::int64_t changes;
  };
  const Case cases[] = {
      {"a plan past the shown changes",
       [](RunsWorld& w) {
         // Runs while the shop makes its plan and reports 150 price changes. All of them must
         // reach the table, whatever number the returned plan shows.
         w.world.shop->during_plan = [](const IntegrationSyncData& data, const StopTest&) {
           for (int i = 0; i < 150; ++i) data.run_changes->add({.kind = ChangeKind::kPrice});
         };
       },
       RunOutcome::kSucceeded, 150},
      {"a plan the shrink guard would stop",
       [](RunsWorld& w) {
         ASSERT_TRUE(w.world.db().run(
             [&](catalogue::Conn& conn) { return catalogue::record_fetch_count(conn, w.id, 10); }));
       },
       RunOutcome::kBlocked, 0},
      {"a shop that cannot plan", [](RunsWorld& w) { w.world.shop->plan = fail("401"); },
       RunOutcome::kFailed, 0},
      {"a stop request",
       [](RunsWorld& w) {
         // The stop comes during planning, after the fetch, which is why this case also records 3
         // fetched products.
         w.world.shop->during_plan = [&w](const IntegrationSyncData&, const StopTest&) {
           w.world.stop_signal.stop(w.id);
         };
       },
       RunOutcome::kStopped, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunsWorld w;
    w.world.source->products = products(3);
    c.arrange(w);

    auto preview = w.preview();
    // A blocked preview is still an answer, since the guard's verdict is part of SyncPreview. Only
    // failed and stopped previews return an error, and its text is then the row's message.
    EXPECT_EQ(preview.has_value(),
              c.outcome == RunOutcome::kSucceeded || c.outcome == RunOutcome::kBlocked);

    const catalogue::Run run = w.last_run();
    EXPECT_EQ(run.trigger, catalogue::RunTrigger::kPreview);
    EXPECT_EQ(run.outcome, c.outcome);
    EXPECT_EQ(run.fetched, 3);
    // Price changes count as updates, so the reported changes and the updated count agree in all
    // four cases.
    EXPECT_EQ(run.updated, c.changes);
    EXPECT_TRUE(run.ended_at);
    if (!preview) {
      EXPECT_EQ(run.message, preview.error().message());
    } else {
      // The plan outlives the preview call, so it must not carry a pointer to a recorder out with
      // it.
      EXPECT_EQ(preview->plan.recorder, nullptr);
    }
    EXPECT_EQ(w.world.value<std::int64_t>("SELECT count(*) FROM run_changes"), c.changes);
    // A preview leaves its trace only in the run tables: no integration log line and no call of
    // the hook, whatever its outcome.
    EXPECT_TRUE(w.world.logs().empty());
    EXPECT_TRUE(w.world.ended_runs().empty());
  }
}

}  // namespace
}  // namespace kestrova::engine
