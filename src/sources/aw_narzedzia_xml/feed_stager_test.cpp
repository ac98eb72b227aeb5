#include "sources/aw_narzedzia_xml/feed_stager.h"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sources/testing/staging_catalogue.h"

namespace kestrova::sources {
namespace {

using ::testing::HasSubstr;

engine::StandardProduct product(int number) {
  engine::StandardProduct p;
  p.wholesaler_product_id = std::to_string(number);
  p.sku = fmt::format("SKU-{}", number);
  p.name = fmt::format("Name {}", number);
  return p;
}

struct FeedStagerTest : ::testing::Test {
  std::size_t staged_rows() { return catalogue.products(wholesaler).size(); }

  testing::StagingCatalogue catalogue;
  std::int32_t wholesaler = catalogue.add_wholesaler("AW", "aw_narzedzia_xml");
};

TEST_F(FeedStagerTest, StagesAsProductsComeAndReturnsTheirIdsInFeedOrder) {
  FeedStager stager(*catalogue.db, wholesaler, common::now_local());
  for (int i = 1; i <= 1234; ++i) stager.add(product(i % 1000 + 1));
  const auto ids = stager.finish();
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_TRUE(*ids);
  ASSERT_EQ((*ids)->size(), 1234u);
  const auto rows = catalogue.products(wholesaler);
  ASSERT_EQ(rows.size(), 1000u);
  std::map<std::string, std::int32_t> row_ids;
  for (const auto& row : rows) row_ids[row.wholesaler_product_id] = row.id;
  for (int i = 1; i <= 1234; ++i) {
    EXPECT_EQ((*ids)->at(static_cast<std::size_t>(i - 1)),
              row_ids.at(std::to_string(i % 1000 + 1)));
  }
}

TEST_F(FeedStagerTest, AnAbandonedFeedStagesNothing) {
  {
    FeedStager stager(*catalogue.db, wholesaler, common::now_local());
    for (int i = 1; i <= 1700; ++i) stager.add(product(i));
    stager.abandon();
  }
  {
    FeedStager left(*catalogue.db, wholesaler, common::now_local());
    for (int i = 1; i <= 700; ++i) left.add(product(i));
  }  // abandoned when it goes
  EXPECT_EQ(staged_rows(), 0u);
}

TEST_F(FeedStagerTest, ARefusedRowFailsTheWholeFeed) {
  catalogue.exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.products WHEN NEW.wholesaler_product_id = "
      "'1201' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  FeedStager stager(*catalogue.db, wholesaler, common::now_local());
  for (int i = 1; i <= 3000; ++i) stager.add(product(i));
  const auto ids = stager.finish();
  ASSERT_FALSE(ids);
  EXPECT_THAT(ids.error().message(), HasSubstr("refused"));
  EXPECT_EQ(staged_rows(), 0u);
}

TEST_F(FeedStagerTest, AnEmptyFeedTakesNoConnection) {
  FeedStager stager(*catalogue.db, wholesaler, common::now_local());
  const auto ids = stager.finish();
  ASSERT_TRUE(ids);
  ASSERT_TRUE(*ids);
  EXPECT_TRUE((*ids)->empty());
}

}  // namespace
}  // namespace kestrova::sources
