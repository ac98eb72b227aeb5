// The two tables a run keeps for its safety checks: the last accepted fetch
// count per integration and PrestaShop's sent stock per product.

#include "catalogue/sent_stock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/fetch_counts.h"
#include "catalogue/testing/temp_catalogue.h"

namespace kestrova::catalogue {
namespace {

using ::testing::ElementsAre;

// Compares all four fields. The price is compared as an optional, so an absent price matches only
// an absent one; the prices used here (9.5, 2.25) are exact in binary, so plain equality holds.
MATCHER_P4(Sent, product_id, shop_product_id, stock, price, "") {
  return arg.product_id == product_id && arg.shop_product_id == shop_product_id &&
         arg.stock == stock && arg.price == price;
}

class SafetyTablesTest : public ::testing::Test {
 protected:
  // Runs fn inside Db::run and hands back its result, so each call in a test is a separate trip to
  // the connection.
  template <typename Fn>
  auto on_conn(Fn&& fn) {
    return catalogue_.db->run([&](Conn& conn) { return fn(conn); });
  }

  testing::TempCatalogue catalogue_;
};

TEST_F(SafetyTablesTest, AFetchCountIsAbsentUntilRecordedAndThenReplacedPerIntegration) {
  auto none = on_conn([](Conn& conn) { return last_fetch_count(conn, 3); });
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, std::nullopt);

  ASSERT_TRUE(on_conn([](Conn& conn) { return record_fetch_count(conn, 3, 1000); }));
  ASSERT_TRUE(on_conn([](Conn& conn) { return record_fetch_count(conn, 4, 7); }));
  // A smaller count after 1000 shows that the value is replaced, not summed or kept as a maximum.
  ASSERT_TRUE(on_conn([](Conn& conn) { return record_fetch_count(conn, 3, 400); }));
  EXPECT_EQ(*on_conn([](Conn& conn) { return last_fetch_count(conn, 3); }), 400);
  EXPECT_EQ(*on_conn([](Conn& conn) { return last_fetch_count(conn, 4); }), 7);
}

TEST_F(SafetyTablesTest, SentStockIsKeptPerIntegrationAndProductAndReplacedOnTheNextSend) {
  // Product 2 comes before product 1 on purpose: the sorted result below then has to come from the
  // query's ORDER BY, not from the order of insertion.
  const SentStock first[] = {{.product_id = 2, .shop_product_id = 20, .stock = 5, .price = 9.5},
                             {.product_id = 1, .shop_product_id = 10, .stock = 3}};
  auto recorded = on_conn([&](Conn& conn) { return record_sent_stock(conn, 7, first); });
  ASSERT_TRUE(recorded) << recorded.error().message();
  // The same product under integration 8 must neither overwrite integration 7's row nor appear
  // among its rows.
  const SentStock other[] = {{.product_id = 1, .shop_product_id = 99, .stock = 1}};
  ASSERT_TRUE(on_conn([&](Conn& conn) { return record_sent_stock(conn, 8, other); }));
  // A zeroing sends no price: the last one sent stays.
  const SentStock later[] = {{.product_id = 2, .shop_product_id = 21, .stock = 0},
                             {.product_id = 1, .shop_product_id = 10, .stock = 4, .price = 2.25}};
  ASSERT_TRUE(on_conn([&](Conn& conn) { return record_sent_stock(conn, 7, later); }));

  auto rows = on_conn([](Conn& conn) { return sent_stock(conn, 7); });
  ASSERT_TRUE(rows) << rows.error().message();
  // Product 1 gains a price it never had. Product 2 takes the new shop product 21 and stock 0, yet
  // keeps 9.5.
  EXPECT_THAT(*rows,
              ElementsAre(Sent(1, 10, 4, std::optional(2.25)), Sent(2, 21, 0, std::optional(9.5))));
}

}  // namespace
}  // namespace kestrova::catalogue
