#include "api/handlers/stats_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/run_world.h"
#include "common/time_text.h"

namespace kestrova::api::handlers {
namespace {

using namespace std::chrono_literals;
using testing::RunWorld;

std::string ranges(int a, int b, int c, int d, int e) {
  return fmt::format(R"([{{"count":{},"max":100,"min":0}},{{"count":{},"max":500,"min":100}},)"
                     R"({{"count":{},"max":1000,"min":500}},{{"count":{},"max":5000,"min":1000}},)"
                     R"({{"count":{},"max":999999,"min":5000}}])",
                     a, b, c, d, e);
}

TEST(StatsRoutesTest, AnEmptyCatalogueCountsNothing) {
  RunWorld world;
  auto answer = world.get("/api/stats");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"availability":{"available":0,"unavailable":0},"integrations":0,)"
                         R"("platforms":0,"priceRanges":)" +
                             ranges(0, 0, 0, 0, 0) +
                             R"(,"recentErrors":0,"totalProducts":0,"wholesalers":0})"
                             "\n");
}

TEST(StatsRoutesTest, CountsMappingsOfExistingIntegrationsByPriceAndAvailability) {
  RunWorld world;
  std::int32_t w = world.add_wholesaler("w");
  world.add_wholesaler("w2");
  std::int32_t p = world.add_platform();
  std::int32_t kept = world.add_integration(w, p);
  std::int32_t gone = world.add_integration(w, p);

  const struct {
    std::optional<std::string> price;
    std::optional<std::int32_t> quantity;
  } mappings[] = {
      {"100", 5},      // second range, available
      {"abc", 0},      // reads as 0: first range
      {"1000000", 1},  // no range, still counted
      {std::nullopt, std::nullopt},
      {"-5", -1},
      {"99.99", 2},
      {"+5", 1},
      {"1e3", 0},
      {"5000", 0},
      {"999999", 0},
      {" 12", 0},
      {"12abc", 0},
      {"4999.995", 0},
  };
  int key = 0;
  auto product = [&] {
    return world.add_product({.wholesaler_id = w, .wholesaler_product_id = std::to_string(++key)});
  };
  for (const auto& m : mappings) {
    world.add_mapping({.integration_id = kept,
                       .product_id = product(),
                       .price = m.price,
                       .quantity = m.quantity});
  }
  world.add_mapping(
      {.integration_id = gone, .product_id = product(), .price = "10", .quantity = 1});
  world.exec(fmt::format("DELETE FROM integrations WHERE id = {}", gone));

  auto answer = world.get("/api/stats");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"availability":{"available":4,"unavailable":9},"integrations":1,)"
                         R"("platforms":1,"priceRanges":)" +
                             ranges(5, 1, 0, 2, 1) +
                             R"(,"recentErrors":0,"totalProducts":13,"wholesalers":2})"
                             "\n");
}

TEST(StatsRoutesTest, RecentErrorsAreThoseOfTheLastDayWhateverTheirZone) {
  RunWorld world;
  const auto now = std::chrono::system_clock::now();
  const struct {
    std::string level;
    std::chrono::hours age;
    std::chrono::hours offset;
  } lines[] = {
      {"error", 1h, 0h},   {"error", 23h, -10h}, {"error", 23h, 14h}, {"error", 25h, 0h},
      {"error", 25h, 14h}, {"error", 25h, -12h}, {"ERROR", 1h, 0h},   {"warn", 1h, 0h},
  };
  for (const auto& l : lines) {
    catalogue::IntegrationLog row{.level = l.level, .message = "m"};
    ASSERT_TRUE(catalogue::insert(world.db(), row));
    const auto written = common::format_catalogue_time(
        {.instant = now - l.age, .utc_offset = std::chrono::seconds(l.offset)});
    world.exec(fmt::format("UPDATE integration_logs SET created_at = '{}' WHERE id = {}", written,
                           row.id));
  }
  EXPECT_EQ(world.get("/api/stats").json()["recentErrors"], 3);
}

TEST(StatsRoutesTest, AFailedReadCountsAsNoRows) {
  RunWorld world;
  world.add_wholesaler("w");
  world.exec("DROP TABLE integration_logs; DROP TABLE integration_products");
  auto answer = world.get("/api/stats");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json()["wholesalers"], 1);
  EXPECT_EQ(answer.json()["recentErrors"], 0);
  EXPECT_EQ(answer.json()["totalProducts"], 0);
  EXPECT_THAT(
      world.catalogue.sink->messages(),
      ::testing::IsSupersetOf({
          ::testing::StartsWith("Stats: Failed to count recent errors: no such table"),
          ::testing::StartsWith("Stats: Failed to count integration products: no such table"),
      }));
}

}  // namespace
}  // namespace kestrova::api::handlers
