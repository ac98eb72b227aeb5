// Runs that must not do what their rows ask: send the platform's credential
// to an address the integration chose, or send a price that is not finite.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/engine_world.h"
#include "engine/executor.h"

namespace kestrova::engine {
namespace {

using ::testing::Contains;
using testing::EngineWorld;
using ::testing::HasSubstr;
using ::testing::Not;

StandardProduct product(std::string id, double price, double vat_rate = 0) {
  StandardProduct p;
  p.wholesaler_product_id = std::move(id);
  p.name = "Hammer";
  p.price = price;
  p.vat_rate = vat_rate;
  return p;
}

struct GuardWorld {
  EngineWorld world;
  std::int32_t wholesaler_id = world.add_wholesaler("Source");
  std::int32_t platform_id = world.add(
      catalogue::Platform{.name = "Shop",
                          .type = "prestashop",
                          .config = R"({"baseUrl":"http://shop.example","apiKey":"shop-key"})"});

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
  w.world.source->products = std::vector<StandardProduct>{product("A-1", 10)};
  const auto refused = w.integration(R"({"baseUrl":"http://elsewhere.example"})");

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
  EXPECT_THAT(w.world.process_lines(), Not(Contains(HasSubstr("shop-key"))));

  // With its own key the same address is the integration's to choose.
  const auto own = w.integration(R"({"baseUrl":"http://elsewhere.example","apiKey":"own-key"})");
  SyncResult created;
  created.created = 1;
  w.world.shop->result = std::optional<SyncResult>(created);
  ASSERT_TRUE(w.world.execute(own));
  ASSERT_EQ(w.world.shop->calls().size(), 1u);
  EXPECT_EQ(w.world.logs().back().level, "success");
}

TEST(ExecutorGuardsTest, AnInfinitePriceLeavesTheBasePriceAndIsLogged) {
  GuardWorld w;
  const auto tier = w.world.add(catalogue::PriceTier{
      .name = "Broken",
      .tiers = R"([{"minPrice":0,"modifierType":"percent","modifierValue":1e308,)"
               R"("roundingType":"nearest","roundingPrecision":2},)"
               R"({"minPrice":1000,"modifierType":"fixed","modifierValue":1,)"
               R"("roundingType":"nearest","roundingPrecision":400}])"});
  w.world.source->products = std::vector<StandardProduct>{
      product("inf", 50, 23), product("nan", 2000, 23), product("fine", 0, 23)};
  SyncResult updated;
  updated.updated = 3;
  w.world.shop->result = std::optional<SyncResult>(updated);

  ASSERT_TRUE(w.world.execute(w.integration("{}", tier)));

  const auto calls = w.world.shop->calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& sent = calls[0].standard_products;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].price, 50);
  EXPECT_EQ(sent[0].price_gross, 0);  // untouched, as the source gave it
  EXPECT_EQ(sent[1].price, 2000);
  EXPECT_EQ(sent[2].price, 0);
  EXPECT_THAT(w.world.process_lines(),
              Contains("⚠️ Executor: Price tier 'Broken' gives no finite price for 2 products "
                       "(first: inf); they keep their base price"));
  EXPECT_THAT(w.world.process_lines(),
              Contains("Executor: Price tier 'Broken' applied - 0 products price modified"));
}

}  // namespace
}  // namespace kestrova::engine
