/*
 * Pins the safety rules at their edges with tables of inputs and expected answers, and the
 * blocked-run message word for word. The limits are probed on both sides, since a share equal to
 * the percent must pass and the next product must not. The last test covers the lookup of fetched
 * ids.
 */
#include "engine/sync_safety.h"

#include <gtest/gtest.h>

namespace kestrova::engine {
namespace {

using nlohmann::json;

// A bad value in one setting doesn't disturb the other: "on" reads as false and -5 falls back to
// 50, each on its own. A percent above 100 is kept as given, not clamped.
TEST(SyncSafetyTest, OptionsDefaultToTheDescribedBehaviour) {
  const struct {
    json settings;
    bool zero_missing;
    double percent;
  } cases[] = {
      {json::object(), false, 50},
      {json(nullptr), false, 50},
      {{{"zeroMissing", true}, {"shrinkGuardPercent", 30}}, true, 30},
      {{{"zeroMissing", "yes"}, {"shrinkGuardPercent", 0}}, true, 0},
      {{{"zeroMissing", "on"}, {"shrinkGuardPercent", -5}}, false, 50},
      {{{"zeroMissing", 1}, {"shrinkGuardPercent", "20"}}, false, 50},
      {{{"shrinkGuardPercent", 150}}, false, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    const SafetyOptions options = read_safety_options(c.settings);
    EXPECT_EQ(options.zero_missing, c.zero_missing);
    EXPECT_EQ(options.shrink_guard_percent, c.percent);
  }
}

TEST(SyncSafetyTest, TheGuardStopsAFallAboveThePercentOrAnEmptyFetch) {
  // The fall is measured against the previous count, so 400 of 1000 is a fall of 60: it stops at
  // 50 and passes at 70.
  const struct {
    std::int64_t fetched;
    std::int64_t previous;
    double percent;
    bool stops;
  } cases[] = {
      {400, 1000, 50, true},    // cut to 40 %
      {500, 1000, 50, false},   // exactly the limit
      {499, 1000, 50, true},    // just past it
      {400, 1000, 70, false},   // a looser limit
      {400, 1000, 0, false},    // the guard off
      {0, 5, 50, true},         // an empty fetch after one with products
      {0, 5, 100, true},        // even where no share is too much
      {0, 0, 50, false},        // nothing before either
      {1200, 1000, 50, false},  // growth
      {1, 1, 50, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fetched << "/" << c.previous << " at " << c.percent);
    EXPECT_EQ(fetch_shrank_too_far(c.fetched, c.previous, c.percent), c.stops);
  }
}

TEST(SyncSafetyTest, ZeroingKeepsWithinTheShareOfShopProducts) {
  // At 50 percent, 5 of 10 compares 500 with 500 and passes. A single mapped product is always a
  // full share, so 1 of 1 compares 100 with 50 and is held back until the percent reaches 100.
  const struct {
    std::size_t to_zero;
    std::size_t mapped;
    double percent;
    bool allowed;
  } cases[] = {
      {5, 10, 50, true}, {6, 10, 50, false}, {6, 10, 0, true},
      {0, 0, 50, true},  {1, 1, 50, false},  {1, 1, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.to_zero << "/" << c.mapped << " at " << c.percent);
    EXPECT_EQ(zeroing_within_limit(c.to_zero, c.mapped, c.percent), c.allowed);
  }
}

TEST(SyncSafetyTest, TheGuardsLineNamesBothCountsAndTheWaysOn) {
  // The share comes from 600 * 100 / 1000 and is printed with one decimal, while the percent
  // prints as plain 50. The integration id ends up in the confirm path.
  EXPECT_EQ(shrink_blocked_message(400, 1000, 50, 7),
            "Shrink guard: the wholesaler returned 400 products while the last successful run had "
            "1000 (60.0% fewer, more than the 50% allowed); nothing was sent to the shop. If the "
            "offer really shrank, run it once with the guard off (shrinkGuardPercent 0) or confirm "
            "the run: POST /api/integrations/7/execute?confirmShrink=true");
  // An empty fetch takes the other wording, with no share or limit in it.
  EXPECT_EQ(shrink_blocked_message(0, 12, 50, 3),
            "Shrink guard: the wholesaler returned no products while the last successful run had "
            "12; nothing was sent to the shop. If that is right, run it once with the guard off "
            "(shrinkGuardPercent 0) or confirm the run: POST "
            "/api/integrations/3/execute?confirmShrink=true");
}

TEST(SyncSafetyTest, FetchedProductsAreKnownByCatalogueId) {
  // The ids are given out of order, 9 before 4, so finding both depends on the constructor sorting
  // them.
  std::vector<StandardProduct> products(3);
  products[0].db_product_id = 9;
  products[1].db_product_id = 0;  // no catalogue row
  products[2].db_product_id = 4;
  const FetchedProducts fetched(products);
  EXPECT_TRUE(fetched.contains(9));
  EXPECT_TRUE(fetched.contains(4));
  // Although a product with id 0 was passed in, it must not be found, or every product without a
  // catalogue row would look like a match.
  EXPECT_FALSE(fetched.contains(0));
  EXPECT_FALSE(fetched.contains(5));
}

}  // namespace
}  // namespace kestrova::engine
