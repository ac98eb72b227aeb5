/*
 * Runs the executor against a test database with a fake source and a fake shop, and checks what a
 * run leaves behind. A test arranges rows, products and the shop's answer, executes one
 * integration, then reads the log rows, the process lines, the integration row and the calls the
 * fakes received. Run failures are expected in the last log row, not in the returned status, which
 * is bad only when the integration itself cannot be read. The fakes' hooks act in the middle of a
 * fetch or sync, which is how stops, exceptions and overlapping runs are produced. Forced fetches
 * take a shorter path: they address a wholesaler directly, write no log rows and return their
 * errors to the caller.
 */
#include "engine/executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "engine/testing/engine_world.h"

namespace kestrova::engine {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testing::EngineWorld;
using ::testing::MatchesRegex;

// JobWorld puts this time on the row before the run. A test then compares for equality: still this
// value means the run did not count as a successful sync.
constexpr const char* kEarlierSync = "2020-01-02 03:04:05+00:00";

// Gross price and VAT rate default to 0. The VAT rate is in percent, so 100 net at 23 goes with
// 123 gross.
StandardProduct product(std::string id, double price, double gross = 0, double vat_rate = 0) {
  StandardProduct p;
  p.wholesaler_product_id = std::move(id);
  p.name = "Hammer";
  p.price = price;
  p.price_gross = gross;
  p.vat_rate = vat_rate;
  return p;
}

SyncResult counts(int created, int updated, int mapped, int failed,
                  std::vector<SyncError> errors = {}) {
  SyncResult result;
  result.created = created;
  result.updated = updated;
  result.mapped = mapped;
  result.failed = failed;
  result.errors = std::move(errors);
  return result;
}

// One integration "Job" from "Source" (aw_narzedzia_json) to "Shop"
// (ido-sell), claimed, never run, with an earlier successful sync on record.
struct JobWorld {
  // Declared first because the ids below are made by adding rows to it. Members are initialised in
  // order of declaration, and the integration needs the two ids before its own.
  EngineWorld world;
  std::int32_t wholesaler_id = world.add_wholesaler("Source");
  std::int32_t platform_id = world.add_platform();
  std::int32_t id = world.add_integration("Job", wholesaler_id, platform_id);

  // run_count starts as NULL rather than 0, so the tests that expect 1 afterwards also show that a
  // NULL count is taken as zero.
  JobWorld() {
    world.sql(fmt::format(
        "UPDATE integrations SET run_count = NULL, last_successful_sync_at = '{}'", kEarlierSync));
  }
  // Must come before an update that points at a row that does not exist. With foreign keys
  // enforced, SQLite would refuse the update and the case would not reach the executor.
  void refer_to_missing_rows() { world.sql("PRAGMA foreign_keys = OFF"); }
};

// The cases follow a run from its first lookups to the shop's answer, each breaking one step or
// varying the result. The checks after the run are shared: one closing log row with the outcome,
// an idle integration, one more run counted, and a sync time that moves on success alone.
TEST(ExecutorTest, FinalOutcomes) {
  struct Case {
    std::string name;
    std::function<void(JobWorld&)> arrange;
    std::string level;
    std::string message;
    std::string details;
  };
  // Details are compared as text, not as parsed JSON, so the alphabetical key order and the lack
  // of spaces are part of what is checked.
  const std::string zeros = R"({"created":0,"errors":[],"failed":0,"mapped":0,"updated":0})";
  const Case cases[] = {
      {"wholesaler row missing",
       [](JobWorld& r) {
         r.refer_to_missing_rows();
         r.world.sql("UPDATE integrations SET wholesaler_id = 999");
       },
       "error", "Failed to fetch wholesaler", R"({"error":"record not found"})"},
      {"platform row missing",
       [](JobWorld& r) {
         r.refer_to_missing_rows();
         r.world.sql("UPDATE integrations SET platform_id = 999");
       },
       "error", "Failed to fetch platform", R"({"error":"record not found"})"},
      {"wholesaler type with hyphens",
       [](JobWorld& r) { r.world.sql("UPDATE wholesalers SET type = 'aw-narzedzia-json'"); },
       "error", "Failed to get wholesaler adapter",
       R"({"error":"wholesaler adapter not found: aw-narzedzia-json"})"},
      {"platform type in other letter case",
       [](JobWorld& r) { r.world.sql("UPDATE platforms SET type = 'IdoSell'"); }, "error",
       "Failed to get platform adapter", R"({"error":"platform adapter not found: IdoSell"})"},
      {"config NULL", [](JobWorld& r) { r.world.sql("UPDATE wholesalers SET config = NULL"); },
       "error", "Failed to parse wholesaler config", R"({"error":"unexpected end of JSON input"})"},
      {"config empty", [](JobWorld& r) { r.world.sql("UPDATE wholesalers SET config = ''"); },
       "error", "Failed to parse wholesaler config", R"({"error":"unexpected end of JSON input"})"},
      {"config an array", [](JobWorld& r) { r.world.sql("UPDATE wholesalers SET config = '[1]'"); },
       "error", "Failed to parse wholesaler config",
       R"({"error":"cannot unmarshal array into a settings object"})"},
      {"config malformed",
       [](JobWorld& r) { r.world.sql("UPDATE wholesalers SET config = '{\"a\":'"); }, "error",
       "Failed to parse wholesaler config",
       R"({"error":"parse error at line 1, column 6: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"})"},
      {"fetch fails",
       [](JobWorld& r) { r.world.source->products = fail("feed unreachable: connection refused"); },
       "error", "Failed to fetch products from wholesaler",
       R"({"error":"feed unreachable: connection refused","wholesaler_type":"aw_narzedzia_json"})"},
      {"shop sync fails", [](JobWorld& r) { r.world.shop->result = fail("401 unauthorized"); },
       "error", "Failed to sync products on platform",
       R"({"error":"401 unauthorized","platform_type":"ido-sell"})"},
      {"shop throws",
       [](JobWorld& r) {
         // An exception from the shop must not escape the run. It ends up in the same log message
         // as a returned failure, with "unexpected failure: " in front of its text.
         r.world.shop->during_sync = [](const IntegrationSyncData&,
                                        const StopTest&) -> Result<std::optional<SyncResult>> {
           throw std::runtime_error("bad answer");
         };
       },
       "error", "Failed to sync products on platform",
       R"({"error":"unexpected failure: bad answer","platform_type":"ido-sell"})"},
      {"no result", [](JobWorld& r) { r.world.shop->result = std::nullopt; }, "warn",
       "[Shop] No products processed", zeros},
      {"all zeros", [](JobWorld& r) { r.world.shop->result = counts(0, 0, 0, 0); }, "warn",
       "[Shop] No products processed", zeros},
      {"created", [](JobWorld& r) { r.world.shop->result = counts(3, 0, 0, 0); }, "success",
       "[Shop] Sync completed: 3 created, 0 updated, 0 mapped",
       R"({"created":3,"errors":[],"failed":0,"mapped":0,"updated":0})"},
      {"mapped only", [](JobWorld& r) { r.world.shop->result = counts(0, 0, 4, 0); }, "success",
       "[Shop] Sync completed: 0 created, 0 updated, 4 mapped",
       R"({"created":0,"errors":[],"failed":0,"mapped":4,"updated":0})"},
      {"errors kept in order",
       [](JobWorld& r) {
         r.world.shop->result =
             counts(1, 0, 1, 2, {{"B-2", "price < 0 & stock"}, {"A-1", "no EAN"}});
       },
       "error", "[Shop] Sync completed with errors: 1 created, 0 updated, 2 failed",
       R"({"created":1,"errors":[{"message":"price \u003c 0 \u0026 stock","wholesaler_product_id":"B-2"},{"message":"no EAN","wholesaler_product_id":"A-1"}],"failed":2,"mapped":1,"updated":0})"},
      {"errors without a failure count are not collected",
       [](JobWorld& r) {
         // The failure count decides, not the list: with failed at 0 the run is a success and the
         // one error is left out of the details.
         r.world.shop->result = counts(0, 2, 0, 0, {{"A-1", "late"}});
       },
       "success", "[Shop] Sync completed: 0 created, 2 updated, 0 mapped",
       R"({"created":0,"errors":[],"failed":0,"mapped":0,"updated":2})"},
      {"label falls back to the type",
       [](JobWorld& r) {
         // An empty name makes the log label fall back to the type. The type also selects the
         // adapter, so it has to be one that is registered; an unknown one would end the run
         // before the shop.
         r.world.sql("UPDATE platforms SET name = '', type = 'prestashop'");
         r.world.shop->result = counts(0, 1, 0, 0);
       },
       "success", "[prestashop] Sync completed: 0 created, 1 updated, 0 mapped",
       R"({"created":0,"errors":[],"failed":0,"mapped":0,"updated":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobWorld run;
    // Set before arrange, so that a case can replace the products, as the failing fetch does.
    run.world.source->products = std::vector<StandardProduct>{product("A-1", 10)};
    c.arrange(run);

    // Holds for the failing cases too: a run that ended badly but was logged counts as executed.
    ASSERT_TRUE(run.world.execute(run.id));

    const auto logs = run.world.logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.front().message, "Integration sync started");
    const auto& last = logs.back();
    EXPECT_EQ(last.level, c.level);
    EXPECT_EQ(last.message, c.message);
    EXPECT_EQ(last.error, c.details);
    EXPECT_TRUE(last.duration.has_value());
    // Rows before the last are plain progress: level info, no duration, no details. A duration
    // therefore marks the closing row, which the test of concurrent runs relies on to find each
    // outcome. The bound is written as i + 1 so that the last row is left out without subtracting
    // from an unsigned size.
    for (std::size_t i = 0; i + 1 < logs.size(); ++i) {
      EXPECT_EQ(logs[i].level, "info");
      EXPECT_EQ(logs[i].duration, std::nullopt);
      EXPECT_EQ(logs[i].error, std::nullopt);
    }

    const auto row = run.world.integration(run.id);
    EXPECT_EQ(row.status, "idle");
    // From NULL to 1 in each case, since failed and empty runs are counted as well.
    EXPECT_EQ(run.world.value<std::optional<std::int32_t>>("SELECT run_count FROM integrations"),
              1);
    EXPECT_TRUE(row.last_run_at.has_value());
    const auto synced =
        run.world.value<std::string>("SELECT last_successful_sync_at FROM integrations");
    // A warning is not a success here: a run that processed nothing leaves the earlier sync time
    // in place.
    if (c.level == "success") {
      EXPECT_NE(synced, kEarlierSync);
    } else {
      EXPECT_EQ(synced, kEarlierSync);
    }
    // The stop entry must be gone once the run is over, or it could cancel the next run of the
    // same integration.
    EXPECT_FALSE(run.world.stop_signal_left(run.id));
  }
}

// An id without a row is not an error to the caller. The run ends after the lookup with a good
// status, and only the process lines tell what happened.
TEST(ExecutorTest, MissingIntegrationWritesNothing) {
  EngineWorld world;
  // The world may have written lines while it was set up, so only those added after this point are
  // compared.
  const auto before = world.process_lines().size();
  ASSERT_TRUE(world.execute(42));

  const auto lines = world.process_lines();
  EXPECT_THAT(std::vector<std::string>(lines.begin() + before, lines.end()),
              ElementsAre("Executor: Starting execution of integration ID: 42",
                          "Executor: Fetching integration ID: 42 from database",
                          "Executor: Integration ID: 42 not found"));
  EXPECT_TRUE(world.logs().empty());
  EXPECT_FALSE(world.stop_signal_left(42));
}

TEST(ExecutorTest, UnreadableIntegrationIsReturned) {
  EngineWorld world;
  // With the table renamed the lookup itself fails, unlike a lookup that finds no row. That
  // difference decides whether execute returns an error or a good status.
  world.sql("DROP TABLE integration_logs; ALTER TABLE integrations RENAME TO gone");
  auto status = world.execute(1);
  ASSERT_FALSE(status);
  EXPECT_THAT(world.process_lines().back(),
              MatchesRegex("Executor: Failed to fetch integration ID: 1 - .*no such table.*"));
  // The early return on a failed lookup has to clear the stop entry as well.
  EXPECT_FALSE(world.stop_signal_left(1));
}

// Pins the wording and order of both logs for one plain run, then what the shop received. The two
// logs differ: the process lines follow each step, while the integration's own log keeps four
// messages.
TEST(ExecutorTest, SuccessfulRunLines) {
  JobWorld run;
  EngineWorld& w = run.world;
  const auto kept =
      w.add(catalogue::Product{.wholesaler_id = run.wholesaler_id, .wholesaler_product_id = "A-1"});
  const auto unpriced =
      w.add(catalogue::Product{.wholesaler_id = run.wholesaler_id, .wholesaler_product_id = "B-2"});
  const auto blank =
      w.add(catalogue::Product{.wholesaler_id = run.wholesaler_id, .wholesaler_product_id = "C-3"});
  // Three links that differ in price alone: 12.50, none and an empty string. Only the first is
  // loaded for the shop, hence "Loaded 1 existing integration products" and the single entry 501
  // below.
  w.add(catalogue::IntegrationProduct{.integration_id = run.id,
                                      .product_id = kept,
                                      .platform_product_id = "501",
                                      .price = "12.50"});
  w.add(catalogue::IntegrationProduct{
      .integration_id = run.id, .product_id = unpriced, .platform_product_id = "502"});
  w.add(catalogue::IntegrationProduct{
      .integration_id = run.id, .product_id = blank, .platform_product_id = "503", .price = ""});
  w.source->products = std::vector<StandardProduct>{product("A-1", 10), product("B-2", 20)};
  w.shop->result = counts(2, 0, 0, 0);
  const auto before = w.process_lines().size();

  ASSERT_TRUE(w.execute(run.id));

  const auto lines = w.process_lines();
  // ElementsAre wants exactly these lines in this order, so a new or moved process line in the
  // executor breaks the test. The last one carries the current time and is matched by pattern,
  // with an optional fraction of a second, an offset and a zone name.
  EXPECT_THAT(
      std::vector<std::string>(lines.begin() + before, lines.end()),
      ElementsAre(
          "Executor: Starting execution of integration ID: 1",
          "Executor: Fetching integration ID: 1 from database",
          "Executor: Integration fetched - ID: 1, Name: Job",
          "Executor: No price tier specified for this integration",
          "Executor: Starting sync for integration ID: 1",
          "Executor: Integration 1 - Wholesaler: Source (ID: 1), Platform: Shop (ID: 1)",
          "Fetching products from wholesaler: aw_narzedzia_json",
          "Fetched 2 products from wholesaler",
          "Executor: No price tier to apply, using original prices",
          "Executor: Loaded 1 existing integration products",
          "Executor: Syncing 2 products to platform",
          "Executor: Sync result - Level: success, Message: [Shop] Sync completed: 2 created, 0 "
          "updated, 0 mapped, Error: map[created:2 errors:[] failed:0 mapped:0 updated:0]",
          MatchesRegex("Executor: Marking integration ID 1 as successfully synced at "
                       "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)? "
                       "[-+][0-9]{4} [-+A-Za-z0-9]+")));

  std::vector<std::string> messages;
  for (const auto& log : w.logs()) messages.push_back(log.message);
  EXPECT_THAT(messages,
              ElementsAre("Integration sync started", "Fetched 2 products from wholesaler Source",
                          "No price tier specified - using original prices from wholesaler",
                          "[Shop] Sync completed: 2 created, 0 updated, 0 mapped"));

  // What the shop was handed.
  const auto calls = w.shop->calls();
  ASSERT_EQ(calls.size(), 1u);
  const IntegrationSyncData& data = calls.front();
  EXPECT_EQ(data.integration.id, run.id);
  EXPECT_EQ(data.wholesaler.name, "Source");
  EXPECT_EQ(data.platform.config, R"({"domain":"shop.example"})");
  // No tier was set on the integration, which is a normal run: the shop gets an empty optional and
  // the source's own prices.
  EXPECT_FALSE(data.price_tier.has_value());
  // The run's own writers, which lived as long as the run.
  EXPECT_NE(data.integration_log, nullptr);
  EXPECT_NE(data.run_changes, nullptr);
  ASSERT_EQ(data.standard_products.size(), 2u);
  EXPECT_EQ(data.standard_products[1].wholesaler_product_id, "B-2");
  // The links without a usable price have been dropped, so the shop does not see 502 and 503.
  ASSERT_EQ(data.integration_products.size(), 1u);
  EXPECT_EQ(data.integration_products[0].platform_product_id, "501");
}

// A wholesaler's config is free JSON, while the database, the wholesaler id and the stop test come
// from the run in fields of their own. Config members with those names are dropped, so the text
// "abc" cannot stand in for the real id.
TEST(ExecutorTest, FetchSettingsCarryConfigAndRunEntries) {
  struct Case {
    std::string name;
    std::optional<std::string> config;
    json want_config;
  };
  const Case cases[] = {
      {"JSON null is an empty object", "null", json::object()},
      {"members named like run entries are dropped",
       R"({"token":"t","wholesaler_id":"abc","catalogue_db":1,"is_stopped":true,"pageSize":50})",
       json{{"token", "t"}, {"pageSize", 50}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobWorld run;
    run.world.sql("UPDATE wholesalers SET config = " +
                  (c.config ? "'" + *c.config + "'" : std::string("NULL")));
    // One created product makes the run a success, which the last check asks for.
    run.world.shop->result = counts(1, 0, 0, 0);
    ASSERT_TRUE(run.world.execute(run.id));

    const auto calls = run.world.source->calls();
    ASSERT_EQ(calls.size(), 1u);
    // Both sides are parsed JSON, so the order of the members does not matter here.
    EXPECT_EQ(calls[0].config, c.want_config);
    EXPECT_EQ(calls[0].catalogue_db, &run.world.db());
    EXPECT_EQ(calls[0].wholesaler_id, run.wholesaler_id);
    // Asserted first because calling an empty function would throw instead of giving a clear
    // failure.
    ASSERT_TRUE(calls[0].is_stopped);
    EXPECT_FALSE(calls[0].stop_requested());
    EXPECT_EQ(run.world.logs().back().level, "success");
  }
}

// Four products take four ways through one tier: moved with VAT, below the rule, moved without a
// VAT rate, and a price that is not a number. The first shows the gross price being worked out
// anew from the net one.
TEST(ExecutorTest, PriceTierMovesNetAndGrossPrices) {
  JobWorld run;
  EngineWorld& w = run.world;
  // Prices from 50 up get 50% on top; below 50 no rule applies.
  const auto tier = w.add(catalogue::PriceTier{
      .name = "Markup",
      .tiers =
          R"([{"minPrice":50,"modifierType":"percent","modifierValue":50,"roundingType":"nearest","roundingPrecision":2}])"});
  w.sql(fmt::format("UPDATE integrations SET price_tier_id = {}", tier));
  // A NaN price must pass through without upsetting the run or the other products.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  w.source->products = std::vector<StandardProduct>{
      product("gross", 100, 123, 23),
      product("cheap", 10, 12.3, 23),
      product("no-vat", 200, 250),
      product("nan", nan, 5, 8),
  };
  w.shop->result = counts(0, 4, 0, 0);
  const auto before = w.process_lines().size();

  ASSERT_TRUE(w.execute(run.id));

  const auto calls = w.shop->calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& products = calls[0].standard_products;
  ASSERT_EQ(products.size(), 4u);
  // 100 plus 50 % is 150, and 150 with 23 % VAT is 184.5. The source's gross of 123 is replaced.
  EXPECT_DOUBLE_EQ(products[0].price, 150);
  EXPECT_DOUBLE_EQ(products[0].price_gross, 184.5);
  EXPECT_EQ(products[1].price, 10);
  EXPECT_EQ(products[1].price_gross, 12.3);  // untouched by the tier: the source's gross stays
  // 200 becomes 300. With a VAT rate of 0 there is nothing to work the gross price out from, so it
  // is set to 0 and the source's 250 is not kept, as it would no longer fit the new net price.
  EXPECT_EQ(products[2].price, 300);
  EXPECT_EQ(products[2].price_gross, 0);
  // The price stays NaN and its gross of 5 turns into NaN. This product counts as modified: the 3
  // in the messages below are "gross", "no-vat" and "nan", with only "cheap" left out.
  EXPECT_TRUE(std::isnan(products[3].price));
  EXPECT_TRUE(std::isnan(products[3].price_gross));
  ASSERT_TRUE(calls[0].price_tier.has_value());
  EXPECT_EQ(calls[0].price_tier->name, "Markup");

  const auto lines = w.process_lines();
  const std::vector<std::string> run_lines(lines.begin() + before, lines.end());
  EXPECT_THAT(run_lines, ::testing::Contains("Executor: Price tier loaded - ID: 1, Name: Markup"));
  EXPECT_THAT(run_lines,
              ::testing::Contains("Executor: Applying price tier 'Markup' to 4 products"));
  EXPECT_THAT(run_lines, ::testing::Contains(
                             "Executor: Price tier 'Markup' applied - 3 products price modified"));
  // Index 2 is the third row, after the start and the fetch. It takes the place of the "No price
  // tier specified" row of a run without a tier.
  EXPECT_EQ(w.logs()[2].message, "Price tier applied: Markup - 3 products had prices recalculated");
}

// The ending belongs to the net price. It is applied after the markup and after rounding to the
// given precision, and the gross price is then derived from the finished net price.
TEST(ExecutorTest, APriceEndingReachesTheShop) {
  JobWorld run;
  EngineWorld& w = run.world;
  // +20 % and prices ending in .99: the shop owner's common wish.
  const auto tier = w.add(catalogue::PriceTier{
      .name = "Endings",
      .tiers =
          R"([{"minPrice":0,"modifierType":"percent","modifierValue":20,"roundingType":"ending","roundingPrecision":2,"roundingEnding":0.99}])"});
  w.sql(fmt::format("UPDATE integrations SET price_tier_id = {}", tier));
  // 20.825 is chosen because 20 % on top gives 24.99 exactly, which already has the ending and
  // must not jump to the next one.
  w.source->products = std::vector<StandardProduct>{product("a", 20.08, 0), product("b", 20.825, 0),
                                                    product("c", 100, 123, 23)};
  w.shop->result = counts(0, 3, 0, 0);

  ASSERT_TRUE(w.execute(run.id));

  const auto calls = w.shop->calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& products = calls[0].standard_products;
  EXPECT_EQ(products[0].price, 24.99);  // 24.096 -> 24.10 -> 24.99
  EXPECT_EQ(products[1].price, 24.99);  // 24.99 stays
  // 100 becomes 120, and the ending lifts it to 120.99 rather than lowering it to 119.99.
  EXPECT_EQ(products[2].price, 120.99);
  // The gross price is not given the ending itself: 120.99 times 1.23 is 148.8177 and is passed on
  // unrounded.
  EXPECT_DOUBLE_EQ(products[2].price_gross, 120.99 * 1.23);
}

// A tier id that leads nowhere does not fail the run, in contrast to a missing wholesaler or
// platform. The price of 10 reaches the shop unchanged.
TEST(ExecutorTest, MissingPriceTierRunsWithoutOne) {
  JobWorld run;
  run.refer_to_missing_rows();
  run.world.sql("UPDATE integrations SET price_tier_id = 77");
  run.world.source->products = std::vector<StandardProduct>{product("A-1", 10)};
  run.world.shop->result = counts(1, 0, 0, 0);
  ASSERT_TRUE(run.world.execute(run.id));

  const auto lines = run.world.process_lines();
  EXPECT_THAT(lines,
              ::testing::Contains("Executor: No price tier to apply, using original prices"));
  // The fallback is silent: no process line may mention the tier that was asked for.
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("price tier 77"))));
  EXPECT_EQ(run.world.shop->calls().at(0).standard_products.at(0).price, 10);
}

// A stop may arrive at different points of a run. The closing row is the same warning in each
// case; what differs is how many progress rows come before it, whether the shop was called, and
// whether there are details to keep.
TEST(ExecutorTest, StopRequests) {
  struct Case {
    std::string name;
    std::function<void(JobWorld&)> arrange;
    std::vector<std::string> info_lines;
    std::string level;
    std::string message;
    std::optional<std::string> details;
    bool shop_called;
  };
  const Case cases[] = {
      {"before the wholesaler lookup",
       [](JobWorld& r) {
         // Start keeps a raised latch, so this stop is what the run finds
         // at its first checkpoint.
         r.world.stop_signal.start(r.id);
         // Raised before execute is called, so the run ends right after its first log row, without
         // a fetch.
         r.world.stop_signal.stop(r.id);
       },
       {"Integration sync started"},
       "warn",
       "Integration execution cancelled",
       std::nullopt,
       false},
      {"during the fetch",
       [](JobWorld& r) {
         // The fetch still returns its product after the stop. The run therefore logs the fetch
         // and the price tier step, and ends before the shop is called.
         r.world.source->during_fetch = [&r](const FetchSettings& settings) {
           r.world.stop_signal.stop(r.id);
           EXPECT_TRUE(settings.stop_requested());
         };
       },
       {"Integration sync started", "Fetched 1 products from wholesaler Source",
        "No price tier specified - using original prices from wholesaler"},
       "warn",
       "Integration execution cancelled",
       std::nullopt,
       false},
      {"ending the fetch with an error",
       [](JobWorld& r) {
         r.world.source->during_fetch = [&r](const FetchSettings&) {
           r.world.stop_signal.stop(r.id);
         };
         // The source gives up because of the stop and reports that as an error. The run must come
         // out as cancelled, not as a failed fetch, and the error text is not kept in the details.
         r.world.source->products = fail("failed to fetch XML feed: stopped on request");
       },
       {"Integration sync started"},
       "warn",
       "Integration execution cancelled",
       std::nullopt,
       false},
      {"during the shop sync: what the shop did is kept, but the run is not a success",
       [](JobWorld& r) {
         r.world.shop->during_sync =
             [&r](const IntegrationSyncData&,
                  const StopTest& should_stop) -> Result<std::optional<SyncResult>> {
           // The shop's stop test is live: it answers false, then true as soon as the stop is
           // raised, within the same sync. A long sync can poll it between products.
           EXPECT_FALSE(should_stop());
           r.world.stop_signal.stop(r.id);
           EXPECT_TRUE(should_stop());
           return counts(50, 0, 1, 1, {{"B-2", "no EAN"}});
         };
       },
       {"Integration sync started", "Fetched 1 products from wholesaler Source",
        "No price tier specified - using original prices from wholesaler"},
       "warn",
       "Integration execution cancelled",
       R"({"created":50,"errors":[{"message":"no EAN","wholesaler_product_id":"B-2"}],"failed":1,"mapped":1,"updated":0})",
       true},
      {"during the shop sync, before the shop did anything",
       [](JobWorld& r) {
         r.world.shop->during_sync = [&r](const IntegrationSyncData&,
                                          const StopTest&) -> Result<std::optional<SyncResult>> {
           r.world.stop_signal.stop(r.id);
           // An empty result is written as a set of zeros, so a run stopped inside the shop has
           // details even when nothing was done.
           return std::optional<SyncResult>{};
         };
       },
       {"Integration sync started", "Fetched 1 products from wholesaler Source",
        "No price tier specified - using original prices from wholesaler"},
       "warn",
       "Integration execution cancelled",
       R"({"created":0,"errors":[],"failed":0,"mapped":0,"updated":0})",
       true},
      {"during the shop sync that then fails",
       [](JobWorld& r) {
         r.world.shop->during_sync = [&r](const IntegrationSyncData&,
                                          const StopTest&) -> Result<std::optional<SyncResult>> {
           r.world.stop_signal.stop(r.id);
           // The stop outranks the failure: level and message are those of a cancelled run. The
           // shop's error is kept in the details, because some of its work may already have been
           // done.
           return fail("connection reset");
         };
       },
       {"Integration sync started", "Fetched 1 products from wholesaler Source",
        "No price tier specified - using original prices from wholesaler"},
       "warn",
       "Integration execution cancelled",
       R"({"error":"connection reset","platform_type":"ido-sell"})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobWorld run;
    run.world.source->products = std::vector<StandardProduct>{product("A-1", 10)};
    c.arrange(run);

    ASSERT_TRUE(run.world.execute(run.id));

    auto logs = run.world.logs();
    // Fixes the number of rows before the loop indexes them: the expected progress rows plus the
    // closing one.
    ASSERT_EQ(logs.size(), c.info_lines.size() + 1);
    for (std::size_t i = 0; i < c.info_lines.size(); ++i) {
      EXPECT_EQ(logs[i].message, c.info_lines[i]);
    }
    EXPECT_EQ(logs.back().level, c.level);
    EXPECT_EQ(logs.back().message, c.message);
    EXPECT_EQ(logs.back().error, c.details);
    EXPECT_TRUE(logs.back().duration.has_value());
    EXPECT_EQ(run.world.shop->calls().size(), c.shop_called ? 1u : 0u);
    EXPECT_EQ(run.world.integration(run.id).status, "idle");
    // A cancelled run is counted like any other, but the earlier sync time below stays.
    EXPECT_EQ(run.world.integration(run.id).run_count, std::optional<std::int32_t>(1));
    EXPECT_EQ(run.world.value<std::string>("SELECT last_successful_sync_at FROM integrations"),
              kEarlierSync);
    EXPECT_FALSE(run.world.stop_signal_left(run.id));
    // A stop is a normal way for a run to end, so it must not leave a line marked as an error in
    // the process log.
    for (const auto& line : run.world.process_lines()) {
      EXPECT_FALSE(line.starts_with("ERROR: ")) << line;
    }
  }
}

// A run cancelled before it has a result has no details. The process line prints that as an empty
// map, while the log row in the test above holds no value at all.
TEST(ExecutorTest, StopLineShowsEmptyDetails) {
  JobWorld run;
  run.world.stop_signal.start(run.id);
  run.world.stop_signal.stop(run.id);
  ASSERT_TRUE(run.world.execute(run.id));
  EXPECT_THAT(run.world.process_lines(),
              ::testing::Contains("Executor: Sync result - Level: warn, Message: Integration "
                                  "execution cancelled, Error: map[]"));
}

// Runs of different integrations overlap, each with its own settings and
// products, and none waits for another.
TEST(ExecutorTest, ConcurrentRunsOfDifferentIntegrations) {
  constexpr int kRuns = 4;
  EngineWorld w;
  // The runs share one platform, and each has a wholesaler of its own, so a mix-up between runs
  // would show in the wholesaler id.
  const auto platform = w.add_platform();
  std::vector<std::int32_t> ids;
  for (int i = 0; i < kRuns; ++i) {
    const auto wholesaler = w.add_wholesaler(fmt::format("Source {}", i));
    ids.push_back(w.add_integration(fmt::format("Job {}", i), wholesaler, platform));
  }

  // These are used by the fetch hook on all run threads. They outlive the threads because the test
  // joins them before it returns.
  std::mutex mu;
  std::condition_variable all_in;
  int fetching = 0;
  bool overlapped = true;
  // A meeting point: each fetch counts itself in and waits until all 4 have arrived. The wait
  // releases the mutex, so the others can enter. If the runs were queued one behind the other, the
  // first would wait alone for 10 seconds and clear the flag, and the test would fail instead of
  // hanging.
  w.source->during_fetch = [&](const FetchSettings&) {
    std::unique_lock lock(mu);
    ++fetching;
    all_in.notify_all();
    if (!all_in.wait_for(lock, std::chrono::seconds(10), [&] { return fetching == kRuns; })) {
      overlapped = false;
    }
  };
  w.source->products = std::vector<StandardProduct>{product("A-1", 10)};
  w.shop->during_sync = [](const IntegrationSyncData& data,
                           const StopTest&) -> Result<std::optional<SyncResult>> {
    // Each run sees its own rows: the wholesaler that belongs to its job.
    EXPECT_EQ(data.wholesaler.id, data.integration.wholesaler_id);
    // The integration's id serves as the created count, so each closing message can be traced to
    // its run.
    return counts(data.integration.id, 0, 0, 0);
  };

  std::vector<std::thread> threads;
  // The id is captured by value because the loop variable changes while the threads start; the
  // rest is shared by reference.
  for (auto id : ids) threads.emplace_back([&, id] { EXPECT_TRUE(w.execute(id)); });
  // The flag is read without the lock below, which is fine only once all threads have ended.
  for (auto& thread : threads) thread.join();

  EXPECT_TRUE(overlapped);
  std::map<std::int32_t, std::string> finals;
  for (const auto& log : w.logs()) {
    // Rows of the 4 runs may be interleaved. The duration picks out the closing rows, and the map
    // then sorts them by integration.
    if (log.duration) finals[*log.integration_id] = log.message;
  }
  ASSERT_EQ(finals.size(), static_cast<std::size_t>(kRuns));
  for (auto id : ids) {
    EXPECT_EQ(finals[id],
              fmt::format("[Shop] Sync completed: {} created, 0 updated, 0 mapped", id));
    EXPECT_EQ(w.integration(id).status, "idle");
    EXPECT_EQ(w.integration(id).run_count, std::optional<std::int32_t>(1));
  }
  // A set drops repeats, so 4 entries mean that each fetch was given a different wholesaler.
  std::set<std::int32_t> wholesaler_ids;
  for (const auto& call : w.source->calls()) wholesaler_ids.insert(*call.wholesaler_id);
  EXPECT_EQ(wholesaler_ids.size(), static_cast<std::size_t>(kRuns));
}

// The cases go through the checks of a forced fetch: the row, the adapter, whether that adapter
// supports it, and the config. A token that is missing or not a string is no error and reaches the
// source as empty text.
TEST(ExecutorTest, ForcedFetch) {
  struct Case {
    std::string name;
    std::string type;
    std::optional<std::string> config;
    bool missing_row;
    std::string want_error;  // empty: success
    std::string want_token;
  };
  const Case cases[] = {
      {"token taken", "aw_narzedzia_json", R"({"token":"abc","pageSize":5})", false, "", "abc"},
      {"token not a string", "aw_narzedzia_json", R"({"token":12})", false, "", ""},
      {"no token", "aw_narzedzia_json", "null", false, "", ""},
      {"missing wholesaler", "aw_narzedzia_json", "{}", true,
       "wholesaler not found: record not found", ""},
      {"unregistered type", "aw-narzedzia-json", "{}", false,
       "adapter not found: wholesaler adapter not found: aw-narzedzia-json", ""},
      {"source without forced fetch", "aw_narzedzia_xml", "{}", false,
       "force sync not supported for wholesaler type: aw_narzedzia_xml", ""},
      {"bad config", "aw_narzedzia_json", "", false,
       "failed to parse wholesaler config: unexpected end of JSON input", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineWorld w;
    auto forced = std::make_shared<testing::FakeForcedSource>("aw_narzedzia_json");
    // Takes the type that the world's own source otherwise answers to, so the requests arrive at
    // the fake whose record is checked below.
    w.wholesalers.add("aw_narzedzia_json", forced);
    // A plain source that cannot do forced fetches: its type is found, but the request is refused.
    w.wholesalers.add("aw_narzedzia_xml",
                      std::make_shared<testing::FakeSource>("aw_narzedzia_xml"));
    const auto id = w.add_wholesaler("Source", c.type, c.config);
    // The world holds one wholesaler, so the next id has no row.
    const auto asked = c.missing_row ? id + 1 : id;

    auto status = w.executor.forced_fetch(asked);

    // The start line is written before the first check, so the refused requests have it too.
    EXPECT_THAT(w.process_lines(),
                ::testing::Contains(
                    fmt::format("Executor: Starting force fetch for wholesaler ID: {}", asked)));
    EXPECT_TRUE(w.logs().empty());
    if (!c.want_error.empty()) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.want_error);
      // A refused request must not have reached the source.
      EXPECT_TRUE(forced->requests().empty());
      continue;
    }
    ASSERT_TRUE(status);
    const auto requests = forced->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].token, c.want_token);
    EXPECT_EQ(requests[0].wholesaler_id, id);
    EXPECT_EQ(requests[0].catalogue_db, &w.db());
    ASSERT_TRUE(requests[0].is_stopped);
    // The source is given a stop test it can call even though no integration run stands behind the
    // request. Nothing has asked for a stop, so it answers false.
    EXPECT_FALSE(requests[0].is_stopped());
  }
}

// What the source itself reports is passed on word for word, without a prefix, unlike the errors
// found before it is called.
TEST(ExecutorTest, ForcedFetchReturnsTheSourceError) {
  EngineWorld w;
  auto forced = std::make_shared<testing::FakeForcedSource>("aw_narzedzia_json");
  forced->products = fail("products page 3: 502 Bad Gateway");
  w.wholesalers.add("aw_narzedzia_json", forced);
  const auto id = w.add_wholesaler("Source");
  auto status = w.executor.forced_fetch(id);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "products page 3: 502 Bad Gateway");
  EXPECT_TRUE(w.logs().empty());
}

}  // namespace
}  // namespace kestrova::engine
