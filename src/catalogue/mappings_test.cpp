/*
 * Tests the mapping queries against a temporary catalogue. The fixture inserts one wholesaler and
 * four products, whose ids the tests use as the product side of their mappings. Each test inserts
 * rows through on_conn, reads them back with the query under test and unwraps results with must.
 * Rows of a second integration are there to show that a query stays within the integration it was
 * asked for.
 */
#include "catalogue/mappings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "catalogue/record_ops.h"
#include "catalogue/testing/temp_catalogue.h"

namespace kestrova::catalogue {
namespace {

class MappingsTest : public ::testing::Test {
 protected:
  MappingsTest() {
    Wholesaler wholesaler{.name = "w", .type = "aw_narzedzia_xml"};
    must(insert(db(), wholesaler));
    for (const char* id : {"A", "B", "C", "D"}) {
      Product product{.wholesaler_id = wholesaler.id, .wholesaler_product_id = id};
      // The order of insertion is the order of products_, so products_[0] is product A and
      // products_[3] is product D.
      products_.push_back(must(insert(db(), product)));
    }
  }

  template <typename Fn>
  auto on_conn(Fn&& fn) {
    return db().run([&](Conn& conn) { return fn(conn); });
  }
  template <typename T>
  static T must(Result<T> result) {
    // Throws instead of using an ASSERT macro, because those need a function returning void and
    // must is also called from the constructor. An exception fails the running test in either
    // place.
    if (!result) throw std::runtime_error(result.error().message());
    return std::move(*result);
  }
  Db& db() { return *catalogue_.db; }

  testing::TempCatalogue catalogue_;
  std::vector<std::int32_t> products_;
};

TEST_F(MappingsTest, ARunStartsFromTheIntegrationsPricedRowsInIdOrder) {
  // NULL and the empty string both count as no price, while "0.00" is a price like another. Only
  // the first and the last row are therefore expected back.
  const std::optional<std::string> prices[] = {"12.50", std::nullopt, "", "0.00"};
  std::vector<std::int32_t> want;
  for (std::size_t i = 0; i < std::size(prices); ++i) {
    IntegrationProduct row{.integration_id = 7,
                           .product_id = products_[i],
                           .platform_product_id = std::to_string(i),
                           .price = prices[i]};
    must(on_conn([&](Conn& conn) { return insert_mapping(conn, row); }));
    // Relies on insert_mapping having written the new id into row.
    if (prices[i] && !prices[i]->empty()) want.push_back(row.id);
  }
  // Priced, and for a product that integration 7 also maps, so only the integration id can keep it
  // out of the result.
  IntegrationProduct other{.integration_id = 8, .product_id = products_[0], .price = "1.00"};
  must(on_conn([&](Conn& conn) { return insert_mapping(conn, other); }));

  const auto rows = must(on_conn([](Conn& conn) { return priced_mappings(conn, 7); }));
  std::vector<std::int32_t> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  EXPECT_EQ(ids, want);
}

TEST_F(MappingsTest, StockedRowsAreThoseAboveZeroPricedOrNot) {
  // Expects rows 0 and 3: quantities 5 and 2 are above zero, 0 and NULL are not, and the missing
  // price of the last row makes no difference.
  const std::optional<std::int32_t> quantities[] = {5, 0, std::nullopt, 2};
  const std::optional<std::string> prices[] = {"1.00", "1.00", "1.00", std::nullopt};
  std::vector<std::int32_t> want;
  for (std::size_t i = 0; i < std::size(quantities); ++i) {
    IntegrationProduct row{.integration_id = 7,
                           .product_id = products_[i],
                           .platform_product_id = std::to_string(i),
                           .price = prices[i],
                           .quantity = quantities[i]};
    must(on_conn([&](Conn& conn) { return insert_mapping(conn, row); }));
    if (quantities[i].value_or(0) > 0) want.push_back(row.id);
  }
  IntegrationProduct other{.integration_id = 8, .product_id = products_[0], .quantity = 9};
  must(on_conn([&](Conn& conn) { return insert_mapping(conn, other); }));

  const auto rows = must(on_conn([](Conn& conn) { return stocked_mappings(conn, 7); }));
  std::vector<std::int32_t> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  EXPECT_EQ(ids, want);
  // The count takes in the rows without stock or price, but not the one of integration 8.
  EXPECT_EQ(must(on_conn([](Conn& conn) { return count_mappings(conn, 7); })), 4);
  EXPECT_EQ(must(on_conn([](Conn& conn) { return count_mappings(conn, 9); })), 0);
}

TEST_F(MappingsTest, AnUpdateWritesTheLinkAndThePriceOnlyWhenAsked) {
  IntegrationProduct row{.integration_id = 7,
                         .product_id = products_[1],
                         .platform_product_id = "100",
                         .price = "10.00",
                         .currency = "PLN",
                         .quantity = 5};
  const auto id = must(on_conn([&](Conn& conn) { return insert_mapping(conn, row); }));
  const auto find = [&] {
    return must(on_conn([&](Conn& conn) { return find_mapping(conn, 7, products_[1]); }));
  };
  ASSERT_TRUE(find());
  EXPECT_EQ(find()->id, id);
  EXPECT_EQ(must(on_conn([&](Conn& conn) { return find_mapping(conn, 8, products_[1]); })),
            std::nullopt);

  // Integration, product and currency are left at their defaults, so the checks below would notice
  // if the update wrote those fields too.
  IntegrationProduct linked{
      .id = id, .platform_product_id = "200", .price = "99.99", .quantity = 3};
  ASSERT_TRUE(
      on_conn([&](Conn& conn) { return update_mapping(conn, linked, MappingPrice::kKeep); }));
  auto stored = find();
  EXPECT_EQ(stored->platform_product_id, "200");
  EXPECT_EQ(stored->quantity, 3);
  EXPECT_EQ(stored->price, "10.00");
  EXPECT_EQ(stored->currency, "PLN");
  EXPECT_EQ(stored->integration_id, 7) << "the row keeps its pair";
  EXPECT_EQ(stored->created_at, row.created_at);

  // With kWrite a missing price is written as well: it clears the stored "10.00" instead of
  // leaving it alone.
  linked.price = std::nullopt;
  ASSERT_TRUE(
      on_conn([&](Conn& conn) { return update_mapping(conn, linked, MappingPrice::kWrite); }));
  EXPECT_EQ(find()->price, std::nullopt);
}

}  // namespace
}  // namespace kestrova::catalogue
