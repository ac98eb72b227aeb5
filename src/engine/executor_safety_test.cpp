// The shrink guard in runs and the preview's way through the run's steps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "catalogue/fetch_counts.h"
#include "engine/executor.h"
#include "engine/sync_safety.h"
#include "engine/testing/engine_world.h"

namespace kestrova::engine {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testing::EngineWorld;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Ids run from 1 and the source ids read W1, W2 and so on, so no two products clash. A count of 0
// gives an empty list, which the guard test uses as the empty feed.
std::vector<StandardProduct> products(int count) {
  std::vector<StandardProduct> out;
  for (int i = 1; i <= count; ++i) {
    StandardProduct p;
    p.db_product_id = i;
    p.wholesaler_product_id = fmt::format("W{}", i);
    p.price = 10;
    p.stock = 1;
    out.push_back(std::move(p));
  }
  return out;
}

// The id's initialiser adds rows to the world, so the world has to be declared before it. Each
// value holds a single integration, which is why the SQL here and in PreviewWorld can do without a
// WHERE.
struct SafetyWorld {
  EngineWorld world;
  std::int32_t id =
      world.add_integration("Job", world.add_wholesaler("Source"), world.add_platform());

  // The ASSERT leaves this helper only: a failed write marks the test as failed, but the caller
  // carries on.
  void previous_fetch(std::int64_t count) {
    ASSERT_TRUE(world.db().run(
        [&](catalogue::Conn& conn) { return catalogue::record_fetch_count(conn, id, count); }));
  }
  std::optional<std::int64_t> recorded_fetch() {
    return world.db()
        .run([&](catalogue::Conn& conn) { return catalogue::last_fetch_count(conn, id); })
        .value();
  }
  void config(const json& config) {
    world.sql(fmt::format("UPDATE integrations SET config = '{}'", config.dump()));
  }
  Status run(RunOptions options = {}) {
    return world.executor.execute(
        RunClaim::take_over(world.db(), world.stop_signal, world.cat.log, id), options);
  }
};

TEST(ExecutorSafetyTest, TheShrinkGuardStopsARunBeforeTheShopUnlessConfirmedOrOff) {
  struct Case {
    const char* name;
    int fetched;
    std::optional<std::int64_t> previous;
    json config;
    bool confirm;
    bool shop_called;
    std::optional<std::int64_t> recorded_after;
  };
  // A feed that falls from 10 to 4 loses 60 %: over the default limit of 50, within 70. From 10 to
  // 6 is 40 % and passes by default. A limit of 0 switches the guard off, while 100 still does not
  // let an empty feed through, although a fall of 100 % is no more than that limit.
  const Case cases[] = {
      {"nothing to compare with", 4, std::nullopt, json::object(), false, true, 4},
      {"a feed cut to 40 %", 4, 10, json::object(), false, false, 10},
      {"the same, confirmed", 4, 10, json::object(), true, true, 4},
      {"an empty feed", 0, 10, json::object(), false, false, 10},
      {"an empty feed with any share allowed",
       0,
       10,
       {{"shrinkGuardPercent", 100}},
       false,
       false,
       10},
      {"the guard off", 4, 10, {{"shrinkGuardPercent", 0}}, false, true, 4},
      {"a fall within a looser limit", 4, 10, {{"shrinkGuardPercent", 70}}, false, true, 4},
      {"a fall within the default limit", 6, 10, json::object(), false, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SafetyWorld w;
    w.config(c.config);
    if (c.previous) w.previous_fetch(*c.previous);
    w.world.source->products = products(c.fetched);
    SyncResult result;
    // With all counts at zero the run would end in a warning, and the check for "success" below
    // would fail.
    result.updated = 1;
    w.world.shop->result = std::optional<SyncResult>(result);

    // A run the guard stops is not a failed execute: the status is good and the verdict is in the
    // log.
    ASSERT_TRUE(w.run(RunOptions{.confirm_shrink = c.confirm}));

    const auto calls = w.world.shop->calls();
    ASSERT_EQ(calls.size(), c.shop_called ? 1u : 0u);
    if (c.shop_called) {
      EXPECT_EQ(calls[0].shrink_confirmed, c.confirm);
    }
    // A blocked run keeps the old count. Were the 4 recorded, the next run would compare 4 with 4
    // and the cut feed would pass.
    EXPECT_EQ(w.recorded_fetch(), c.recorded_after);
    const auto logs = w.world.logs();
    ASSERT_FALSE(logs.empty());
    if (c.shop_called) {
      EXPECT_EQ(logs.back().level, "success");
    } else {
      EXPECT_EQ(logs.back().level, "error");
      // Dereferencing the previous count works because each blocked case sets one. 50.0 is the
      // limit that holds when the config names none.
      EXPECT_EQ(logs.back().message,
                shrink_blocked_message(c.fetched, *c.previous,
                                       c.config.value("shrinkGuardPercent", 50.0), w.id));
      EXPECT_EQ(json::parse(logs.back().error.value_or("null")),
                json({{"fetched", c.fetched},
                      {"previous_fetched", *c.previous},
                      {"shrink_guard_percent", c.config.value("shrinkGuardPercent", 50.0)}}));
      // Nothing between the fetch and the verdict.
      EXPECT_THAT(logs[logs.size() - 2].message, StartsWith("Fetched "));
      EXPECT_EQ(w.world.integration(w.id).status, "idle");
    }
    // Confirmation leaves its own log line, and only the confirmed case may have it: a
    // switched-off guard or a looser limit does not count as confirmed.
    const bool confirmed_line =
        std::any_of(logs.begin(), logs.end(), [](const catalogue::IntegrationLog& line) {
          return line.message.find("the run was confirmed") != std::string::npos;
        });
    EXPECT_EQ(confirmed_line, c.confirm);
  }
}

// The first run goes wrong in its own way and must leave the count at 3. The second fetches 2, a
// fall of a third, which the default limit of 50 % lets through, so it reaches the shop and
// records.
TEST(ExecutorSafetyTest, OnlyARunWhoseShopSyncRanRecordsItsFetch) {
  const struct {
    const char* name;
    std::function<void(SafetyWorld&)> arrange;
  } cases[] = {
      {"the shop fails", [](SafetyWorld& w) { w.world.shop->result = fail("401 unauthorized"); }},
      {"the fetch fails", [](SafetyWorld& w) { w.world.source->products = fail("refused"); }},
      {"a stop during the shop sync",
       [](SafetyWorld& w) {
         w.world.shop->during_sync = [&w](const IntegrationSyncData&,
                                          const StopTest&) -> Result<std::optional<SyncResult>> {
           w.world.stop_signal.stop(w.id);
           return std::optional<SyncResult>(SyncResult{});
         };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SafetyWorld w;
    w.previous_fetch(3);
    w.world.source->products = products(3);
    c.arrange(w);
    ASSERT_TRUE(w.run());
    EXPECT_EQ(w.recorded_fetch(), 3);
    w.world.source->products = products(2);
    // The stop case left a hook that would stop the second run as well, so it has to go.
    w.world.shop->during_sync = nullptr;
    // All counts are zero, which ends the run in a warning rather than a success. The fetch is
    // recorded all the same: what matters is that the shop sync ran through.
    w.world.shop->result = std::optional<SyncResult>(SyncResult{});
    ASSERT_TRUE(w.run());
    EXPECT_EQ(w.recorded_fetch(), 2) << "a later good run records its own";
  }
}

struct PreviewWorld : SafetyWorld {
  PreviewWorld() {
    // The old, fixed updated_at makes a fresh timestamp on the row show up in row(). The config
    // names no guard limit, so the default applies to the previews.
    world.sql(
        "UPDATE integrations SET status = 'idle', updated_at = '2021-05-06 07:08:09+00:00', "
        "config = '{\"zeroMissing\":true}'");
  }
  // Two layers are unwrapped: claiming can fail with an error, or succeed without yielding a
  // claim. Both come back as a failed preview, so the tests check one Result.
  Result<SyncPreview> preview() {
    auto claimed = RunClaim::claim_for_preview(world.db(), world.stop_signal, world.cat.log, id);
    if (!claimed) return fail(claimed.error());
    if (!*claimed) return fail("not claimed");
    return world.executor.preview(std::move(**claimed));
  }
  // quote() turns NULL into the text NULL. Joined bare, a NULL run_count or last_run_at would make
  // the whole string NULL and hide the other columns.
  std::string row() {
    return world.value<std::string>(
        "SELECT status || '|' || updated_at || '|' || quote(run_count) || '|' || "
        "quote(last_run_at) FROM integrations");
  }
};

TEST(ExecutorSafetyTest, APreviewPlansWithoutSyncingAndLeavesTheRunsRecordsAlone) {
  PreviewWorld w;
  w.previous_fetch(10);
  w.world.source->products = products(4);
  SyncPlan plan;
  plan.to_create = 2;
  plan.add_writes("POST /products/products");
  w.world.shop->plan = plan;
  const std::string before = w.row();

  auto preview = w.preview();
  ASSERT_TRUE(preview) << preview.error().message();

  EXPECT_EQ(preview->fetched, 4);
  EXPECT_EQ(preview->previous_fetched, 10);
  EXPECT_EQ(preview->shrink_guard_percent, 50);
  // 4 after 10 would stop a run. A preview only reports that verdict and still asks the shop for
  // its plan, as the plan call below shows.
  EXPECT_TRUE(preview->shrink_guard_stops);
  EXPECT_EQ(preview->plan.to_create, 2);
  EXPECT_EQ(preview->plan.write_request_total(), 1);
  EXPECT_TRUE(w.world.shop->calls().empty());
  const auto planned = w.world.shop->plan_calls();
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].standard_products.size(), 4u);
  // Planning gets no log writer, in contrast to the sync in a run, where integration_log is set.
  EXPECT_EQ(planned[0].integration_log, nullptr);
  EXPECT_TRUE(w.world.logs().empty());
  EXPECT_EQ(w.row(), before);
  EXPECT_EQ(w.recorded_fetch(), 10);
  EXPECT_FALSE(w.world.stop_signal_left(w.id));
}

// Fetch and plan errors get a prefix naming the step that failed; a stop gives a fixed text
// instead.
TEST(ExecutorSafetyTest, APreviewThatCannotFinishSaysWhy) {
  const struct {
    const char* name;
    std::function<void(PreviewWorld&)> arrange;
    std::string error;
  } cases[] = {
      {"the fetch fails",
       [](PreviewWorld& w) { w.world.source->products = fail("connection refused"); },
       "Failed to fetch products from wholesaler: connection refused"},
      {"the shop cannot plan", [](PreviewWorld& w) { w.world.shop->plan = fail("401 from shop"); },
       "Failed to plan the shop sync: 401 from shop"},
      {"a stop request",
       [](PreviewWorld& w) {
         w.world.shop->during_plan = [&w](const IntegrationSyncData&, const StopTest&) {
           w.world.stop_signal.stop(w.id);
         };
       },
       "Preview cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewWorld w;
    w.world.source->products = products(1);
    c.arrange(w);
    // Taken after arrange, so that only what the preview does can make a difference.
    const std::string before = w.row();
    auto preview = w.preview();
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().message(), c.error);
    EXPECT_EQ(w.row(), before);
    EXPECT_TRUE(w.world.logs().empty());
  }
}

}  // namespace
}  // namespace kestrova::engine
