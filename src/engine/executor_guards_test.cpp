// Runs that must not do what their rows ask: send the platform's credential
// to an address the integration chose, send a price that is not finite, or
// pass over price rules unseen.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/executor.h"
#include "engine/testing/engine_world.h"

namespace kestrova::engine {
namespace {

using ::testing::Contains;
using testing::EngineWorld;
using ::testing::HasSubstr;
using ::testing::Not;

// Leaves price_gross unset, so a test can tell whether a run wrote one. The default VAT rate of 0
// is for tests that look only at the net price.
StandardProduct product(std::string id, double price, double vat_rate = 0) {
  StandardProduct p;
  p.wholesaler_product_id = std::move(id);
  p.name = "Hammer";
  p.price = price;
  p.vat_rate = vat_rate;
  return p;
}

// world has to stay the first member: the ids below are filled by calls on it, and members are
// initialised in the order they are declared. The platform row carries both an address and a key,
// so an integration with "{}" as its config needs neither.
struct GuardWorld {
  EngineWorld world;
  std::int32_t wholesaler_id = world.add_wholesaler("Source");
  std::int32_t platform_id = world.add(
      catalogue::Platform{.name = "Shop",
                          .type = "prestashop",
                          .config = R"({"baseUrl":"http://shop.example","apiKey":"shop-key"})"});

  // The row is stored as "running", as if a claim were already held, so reading "idle" back after
  // a run shows that the run ended its claim. Without a tier the prices go out as fetched.
  std::int32_t integration(std::string config, std::optional<std::int32_t> tier = std::nullopt) {
    return world.add(catalogue::Integration{.name = "Job",
                                            .wholesaler_id = wholesaler_id,
                                            .platform_id = platform_id,
                                            .price_tier_id = tier,
                                            .is_enabled = true,
                                            .status = "running",
                                            .config = std::move(config)});
  }
};

TEST(ExecutorGuardsTest, AnIntegrationPointingThePlatformElsewhereNeedsItsOwnKey) {
  GuardWorld w;
  // The source has a product to give, so a run that wrongly went on would show up in the call
  // lists checked below.
  w.world.source->products = std::vector<StandardProduct>{product("A-1", 10)};
  const auto refused = w.integration(R"({"baseUrl":"http://elsewhere.example"})");

  // Success here does not mean that the sync worked: a refused run still returns success, and the
  // refusal is found in the final log line.
  ASSERT_TRUE(w.world.execute(refused));

  // Nothing was asked of the source or the shop.
  EXPECT_TRUE(w.world.source->calls().empty());
  EXPECT_TRUE(w.world.shop->calls().empty());
  const auto last = w.world.logs().back();
  EXPECT_EQ(last.level, "error");
  EXPECT_EQ(last.message,
            "Integration config points the platform at another address without its own credential");
  ASSERT_TRUE(last.error);
  EXPECT_THAT(*last.error, HasSubstr("sets baseUrl for the platform but not its own apiKey"));
  EXPECT_EQ(w.world.integration(refused).status, "idle");
  // The refusal may name the settings involved, but the platform's stored key must not reach the
  // process log.
  EXPECT_THAT(w.world.process_lines(), Not(Contains(HasSubstr("shop-key"))));

  // With its own key the same address is the integration's to choose.
  const auto own = w.integration(R"({"baseUrl":"http://elsewhere.example","apiKey":"own-key"})");
  SyncResult created;
  created.created = 1;
  w.world.shop->result = std::optional<SyncResult>(created);
  ASSERT_TRUE(w.world.execute(own));
  // The fake shop's call list spans both runs. The refused run added nothing to it, so the single
  // call belongs to the second one.
  ASSERT_EQ(w.world.shop->calls().size(), 1u);
  EXPECT_EQ(w.world.logs().back().level, "success");
}

TEST(ExecutorGuardsTest, AnInfinitePriceLeavesTheBasePriceAndIsLogged) {
  GuardWorld w;
  // Both rules are well formed but overflow a double, whose largest value is about 1.8e308: the
  // first through a percentage of 1e308, the second because 10 to the power of 400 is already
  // infinite.
  const auto tier = w.world.add(catalogue::PriceTier{
      .name = "Broken",
      .tiers = R"([{"minPrice":0,"modifierType":"percent","modifierValue":1e308,)"
               R"("roundingType":"nearest","roundingPrecision":2},)"
               R"({"minPrice":1000,"modifierType":"fixed","modifierValue":1,)"
               R"("roundingType":"nearest","roundingPrecision":400}])"});
  // The VAT rate of 23 would make a computed gross price differ from 0. The product priced 0 stays
  // 0 under any finite percentage, so it is the one with a finite result.
  w.world.source->products = std::vector<StandardProduct>{
      product("inf", 50, 23), product("nan", 2000, 23), product("fine", 0, 23)};
  SyncResult updated;
  updated.updated = 3;
  w.world.shop->result = std::optional<SyncResult>(updated);

  ASSERT_TRUE(w.world.execute(w.integration("{}", tier)));

  const auto calls = w.world.shop->calls();
  // Stops the test here if the shop was not called once, since calls[0] below would otherwise read
  // past the end.
  ASSERT_EQ(calls.size(), 1u);
  const auto& sent = calls[0].standard_products;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].price, 50);
  EXPECT_EQ(sent[0].price_gross, 0);  // untouched, as the source gave it
  EXPECT_EQ(sent[1].price, 2000);
  EXPECT_EQ(sent[2].price, 0);
  // One line covers both products and names only the first in fetch order.
  EXPECT_THAT(w.world.process_lines(),
              Contains("⚠️ Executor: Price tier 'Broken' gives no finite price for 2 products "
                       "(first: inf); they keep their base price"));
  // Zero, because two products kept their base price and the third went from 0 to 0, which is no
  // change.
  EXPECT_THAT(w.world.process_lines(),
              Contains("Executor: Price tier 'Broken' applied - 0 products price modified"));
}

TEST(ExecutorGuardsTest, PriceRulesARunCannotUseAreNamedOncePerRun) {
  GuardWorld w;
  // Only the rule at index 0 is usable. The next has its minPrice as a string and the last a
  // fractional roundingPrecision; each is dropped alone and the rest of the tier still applies.
  const auto tier = w.world.add(catalogue::PriceTier{
      .name = "Mixed",
      .tiers = R"([{"minPrice":0,"modifierType":"fixed","modifierValue":1,)"
               R"("roundingType":"up","roundingPrecision":0},)"
               R"({"minPrice":"100","modifierType":"fixed","modifierValue":50,)"
               R"("roundingType":"up","roundingPrecision":0},)"
               R"({"minPrice":0,"modifierType":"fixed","modifierValue":9,)"
               R"("roundingType":"up","roundingPrecision":1.5}])"});
  // Valid JSON, but its element is no object. Unlike a bad field in one rule, this discards the
  // whole tier.
  const auto unreadable = w.world.add(catalogue::PriceTier{.name = "Flat", .tiers = "[1]"});
  w.world.source->products =
      std::vector<StandardProduct>{product("a", 10.2), product("b", 200), product("c", 5)};
  SyncResult updated;
  updated.updated = 3;
  w.world.shop->result = std::optional<SyncResult>(updated);

  ASSERT_TRUE(w.world.execute(w.integration("{}", tier)));
  ASSERT_TRUE(w.world.execute(w.integration("{}", unreadable)));

  const auto calls = w.world.shop->calls();
  ASSERT_EQ(calls.size(), 2u);
  // The usable first rule prices every product; the others are passed over.
  std::vector<double> prices;
  for (const StandardProduct& p : calls[0].standard_products) prices.push_back(p.price);
  // Adds 1 and rounds up to a whole number: 10.2 gives 11.2 and then 12, 200 gives 201, 5 gives 6.
  // Had the rule at index 1 been used, 200 would have become 250.
  EXPECT_EQ(prices, (std::vector<double>{12, 201, 6}));
  prices.clear();
  for (const StandardProduct& p : calls[1].standard_products) prices.push_back(p.price);
  EXPECT_EQ(prices, (std::vector<double>{10.2, 200, 5}));

  const auto lines = w.world.process_lines();
  // Compares whole lines. Three products pass through the tier, so a count of 1 shows that the
  // warning comes once per run and not once per product.
  const auto count = [&](const std::string& line) { return std::ranges::count(lines, line); };
  EXPECT_EQ(count("⚠️ Executor: Price tier 'Mixed' rule at index 1 is ignored: "
                  "minPrice must be a number"),
            1);
  EXPECT_EQ(count("⚠️ Executor: Price tier 'Mixed' rule at index 2 is ignored: "
                  "roundingPrecision must be a whole number"),
            1);
  EXPECT_THAT(lines, Not(Contains(HasSubstr("'Mixed' rule at index 0"))));
  EXPECT_EQ(
      count("⚠️ Executor: Price tier 'Flat' cannot be read (the rule at index 0 is not an "
            "object); prices stay as fetched"),
      1);
  EXPECT_EQ(count("Executor: Price tier 'Mixed' applied - 3 products price modified"), 1);
}

}  // namespace
}  // namespace kestrova::engine
