// Products that leave the supplier's offer, and the plan of a run against
// what the run then sends, through the adapter against the fake webservice.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "catalogue/record_ops.h"
#include "catalogue/sent_stock.h"
#include "catalogue/testing/temp_catalogue.h"
#include "engine/integration_log.h"
#include "engine/run_changes.h"
#include "shops/prestashop/prestashop_adapter.h"
#include "shops/prestashop/testing/fake_webservice.h"

namespace kestrova::shops {
namespace {

using nlohmann::json;
using prestashop::testing::Canned;
using prestashop::testing::FakeShop;
using prestashop::testing::FakeWebservice;
using prestashop::testing::Received;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int32_t kIntegration = 4;
// Valid EAN-13 codes.
constexpr const char* kEans[] = {"5901234123457", "5901234123464", "5901234123471", "5901234123488",
                                 "5901234123495"};

// Catalogue product i (1-based), with the i-th EAN.
engine::StandardProduct product(int i, std::int64_t stock = 5, double price = 123.45) {
  engine::StandardProduct p;
  p.db_product_id = i;
  p.wholesaler_product_id = "W" + std::to_string(i);
  p.sku = "SKU" + std::to_string(i);
  p.ean = kEans[i - 1];
  p.name = "Product " + std::to_string(i);
  p.price = price;
  p.stock = stock;
  return p;
}

class PrestaShopSafetyTest : public ::testing::Test {
 protected:
  PrestaShopSafetyTest() {
    for (int i = 1; i <= 5; ++i) {
      catalogue::Product row{.id = i,
                             .wholesaler_id = 1,
                             .wholesaler_product_id = "W" + std::to_string(i),
                             .sku = "SKU" + std::to_string(i),
                             .name = "Product " + std::to_string(i)};
      EXPECT_TRUE(catalogue::insert(*catalogue_.db, row));
    }
  }

  engine::IntegrationSyncData data(std::vector<engine::StandardProduct> products,
                                   const json& config, bool confirmed = false) {
    engine::IntegrationSyncData d;
    d.integration.id = kIntegration;
    d.integration.config = config.dump();
    d.platform.id = 1;
    d.platform.type = "prestashop";
    d.platform.config = shop_.settings().dump();
    d.standard_products = std::move(products);
    d.integration_log = &integration_log_;
    d.shrink_confirmed = confirmed;
    return d;
  }
  engine::SyncResult run(engine::IntegrationSyncData d) {
    auto result = adapter_.sync_products(std::move(d), *catalogue_.db, {});
    EXPECT_TRUE(result) << result.error().message();
    if (!result || !*result) return {};
    return **result;
  }
  std::map<int, std::int64_t> sent() {
    std::map<int, std::int64_t> out;
    auto rows = catalogue_.db->run(
        [](catalogue::Conn& conn) { return catalogue::sent_stock(conn, kIntegration); });
    for (const auto& row : rows.value()) out[row.product_id] = row.stock;
    return out;
  }
  std::int64_t shop_quantity(std::int64_t id) {
    return shop_.with_shop([&](FakeShop& shop) { return shop.quantity(id).value_or(-1); });
  }
  std::vector<std::string> run_log() {
    std::vector<std::string> out;
    EXPECT_TRUE(catalogue_.db->run([&](catalogue::Conn& conn) {
      return conn.query("SELECT level || ': ' || message FROM integration_logs ORDER BY id",
                        [&](const catalogue::Row& row) { out.push_back(row.text(0)); });
    }));
    return out;
  }
  // Write requests to the webservice by "METHOD path", the webservice prefix
  // left out and ids written as {id}, from the index on.
  std::map<std::string, std::int64_t> writes_since(std::size_t from) {
    static const std::regex kId("/[0-9]+$");
    std::map<std::string, std::int64_t> out;
    const auto requests = shop_.requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      if (requests[i].method == "GET") continue;
      std::string path = requests[i].path.substr(std::string_view("/api").size());
      ++out[requests[i].method + " " + std::regex_replace(path, kId, "/{id}")];
    }
    return out;
  }
  std::string catalogue_text() {
    std::string out;
    EXPECT_TRUE(catalogue_.db->run([&](catalogue::Conn& conn) {
      return conn.query(
          "SELECT 'stock', product_id, shop_product_id, stock, updated_at FROM "
          "prestashop_sent_stock UNION ALL SELECT 'image', platform_id, shop_product_id, url, "
          "created_at FROM platform_images ORDER BY 1, 2, 3",
          [&](const catalogue::Row& row) {
            for (int i = 0; i < row.column_count(); ++i) out += row.text(i) + "|";
            out += "\n";
          });
    }));
    return out;
  }

  FakeWebservice shop_;
  catalogue::testing::TempCatalogue catalogue_;
  engine::IntegrationLog integration_log_{*catalogue_.db};
  PrestaShopAdapter adapter_{"", catalogue_.log};
};

TEST_F(PrestaShopSafetyTest, ProductsThatLeftTheOfferAreZeroedWithinTheLimit) {
  struct Case {
    const char* name;
    json config;
    bool confirmed;
    std::vector<int> fetched;  // of products 1 to 3, sent before with stock 5
    std::vector<int> zeroed;   // products whose shop stock is 0 after the run
    std::string line;          // "" for none about zeroing
  };
  const Case cases[] = {
      {"off by default", json::object(), false, {1, 2}, {}, ""},
      {"one product left",
       {{"zeroMissing", true}},
       false,
       {1, 2},
       {3},
       "info: [PrestaShop] Stock set to 0 for 1 products that left the supplier's offer"},
      {"two of three left: held back",
       {{"zeroMissing", true}},
       false,
       {1},
       {},
       "warn: [PrestaShop] Zeroing held back: 2 of 3 shop products left the supplier's offer, "
       "more than the 50% one run may zero; their stock stays. If that is right, run it once "
       "with the guard off (shrinkGuardPercent 0) or confirm the run: POST "
       "/api/integrations/4/execute?confirmShrink=true"},
      {"the same, confirmed",
       {{"zeroMissing", true}},
       true,
       {1},
       {2, 3},
       "info: [PrestaShop] Stock set to 0 for 2 products that left the supplier's offer"},
      {"the same, guard off",
       {{"zeroMissing", true}, {"shrinkGuardPercent", 0}},
       false,
       {1},
       {2, 3},
       "info: [PrestaShop] Stock set to 0 for 2 products that left the supplier's offer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(catalogue_.db->run([](catalogue::Conn& conn) {
      return conn.exec("DELETE FROM prestashop_sent_stock; DELETE FROM integration_logs");
    }));
    for (int i = 1; i <= 3; ++i)
      shop_.add_product(500 + i, "SKU" + std::to_string(i), kEans[i - 1], 5);
    run(data({product(1), product(2), product(3)}, json::object()));
    ASSERT_EQ(sent(), (std::map<int, std::int64_t>{{1, 5}, {2, 5}, {3, 5}}));
    ASSERT_TRUE(catalogue_.db->run(
        [](catalogue::Conn& conn) { return conn.exec("DELETE FROM integration_logs"); }));

    std::vector<engine::StandardProduct> fetched;
    for (int i : c.fetched) fetched.push_back(product(i));
    const engine::SyncResult result = run(data(fetched, c.config, c.confirmed));

    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.updated, static_cast<int>(c.fetched.size() + c.zeroed.size()));
    for (int i = 1; i <= 3; ++i) {
      const bool zeroed = std::find(c.zeroed.begin(), c.zeroed.end(), i) != c.zeroed.end();
      EXPECT_EQ(shop_quantity(500 + i), zeroed ? 0 : 5) << "product " << i;
      EXPECT_EQ(sent().at(i), zeroed ? 0 : 5) << "product " << i;
    }
    if (c.line.empty()) {
      EXPECT_THAT(run_log(), IsEmpty());
    } else {
      EXPECT_EQ(run_log(), std::vector<std::string>{c.line});
    }
  }
}

TEST_F(PrestaShopSafetyTest, AZeroedProductThatComesBackGetsItsStockAgain) {
  shop_.add_product(501, "SKU1", kEans[0], 5);
  shop_.add_product(502, "SKU2", kEans[1], 5);
  shop_.add_product(503, "SKU3", kEans[2], 5);
  const json config = {{"zeroMissing", true}};
  run(data({product(1), product(2), product(3)}, config));
  run(data({product(1), product(2)}, config));
  ASSERT_EQ(shop_quantity(503), 0);

  run(data({product(1), product(2), product(3, 4)}, config));
  EXPECT_EQ(shop_quantity(503), 4);
  EXPECT_EQ(sent().at(3), 4);
}

TEST_F(PrestaShopSafetyTest, ARunReportsEachProductItCreatedChangedZeroedOrFailedOn) {
  for (int i = 1; i <= 4; ++i)
    shop_.add_product(500 + i, "SKU" + std::to_string(i), kEans[i - 1], 5);
  // Found by its reference: it has no EAN.
  shop_.add_product(506, "SKU6", "", 5);
  engine::StandardProduct six = product(1);
  six.db_product_id = 6;
  six.sku = "SKU6";
  six.ean.clear();
  six.name = "Product 6";
  const json config = {{"zeroMissing", true}};
  run(data({product(1), product(2), product(3), product(4), six}, config));

  // 1 a new price, 2 a new stock, 6 as sent, 4 refused by the shop, 5 new,
  // 3 left the offer.
  shop_.set_interceptor([](const Received& r) -> std::optional<Canned> {
    if (r.method == "PUT" && r.target == "/api/products/504") return Canned{500, "down"};
    return std::nullopt;
  });
  const std::size_t before = shop_.requests().size();
  engine::RunChangeSink changes(*catalogue_.db, 1, catalogue_.log);
  engine::IntegrationSyncData d =
      data({product(1, 5, 9.5), product(2, 7), six, product(4), product(5, 2)}, config);
  d.run_changes = &changes;
  const engine::SyncResult result = run(std::move(d));
  changes.flush();

  EXPECT_EQ(result.requests, static_cast<std::int64_t>(shop_.requests().size() - before));
  std::vector<std::string> rows;
  ASSERT_TRUE(catalogue_.db->run([&](catalogue::Conn& conn) {
    return conn.query(
        "SELECT product_id || ' ' || kind || ' ' || shop_product_id || ' ' || name || ' ' || sku "
        "|| ' ' || ean || ' ' || quote(old_price) || '>' || quote(new_price) || ' ' || "
        "quote(old_stock) || '>' || quote(new_stock) || ' ' || (error IS NOT NULL) "
        "FROM run_changes WHERE run_id = 1 ORDER BY product_id",
        [&](const catalogue::Row& row) { rows.push_back(row.text(0)); });
  }));
  // The newest shop product.
  const std::string created = std::to_string(
      shop_.with_shop([](const FakeShop& shop) { return shop.product_ids().back(); }));
  EXPECT_THAT(rows, ElementsAre("1 price 501 Product 1 SKU1 5901234123457 123.45>9.5 5>5 0",
                                "2 stock 502 Product 2 SKU2 5901234123464 123.45>123.45 5>7 0",
                                "3 zeroed 503 Product 3 SKU3  123.45>NULL 5>0 0",
                                "4 failed 504 Product 4 SKU4 5901234123488 123.45>123.45 5>5 1",
                                "5 created " + created +
                                    " Product 5 SKU5 5901234123495 NULL>123.45 NULL>2 0"));
  const engine::ChangeCounts& counts = changes.counts();
  EXPECT_EQ(std::vector<std::int64_t>({counts.created, counts.price, counts.stock,
                                       counts.price_stock, counts.zeroed, counts.failed}),
            std::vector<std::int64_t>({1, 1, 1, 0, 1, 1}));
}

TEST_F(PrestaShopSafetyTest, APlanSendsNoWriteAndCountsWhatTheRunThenSends) {
  shop_.add_product(501, "SKU1", kEans[0], 5);
  shop_.add_product(502, "SKU2", kEans[1], 1);
  shop_.add_product(503, "SKU3", kEans[2], 5);
  const json config = {{"zeroMissing", true}};
  // 1 to 3 are sent as the shop has them; then 3 leaves the offer.
  run(data({product(1), product(2, 1), product(3)}, config));

  // 1 a new price, 2 a new stock, 4 and 5 new with an unknown manufacturer
  // (created once), 4 with a picture and stock.
  std::vector<engine::StandardProduct> products = {product(1, 5, 9.5), product(2), product(4, 3),
                                                   product(5, 0)};
  products[2].manufacturer = "Makita";
  products[2].image_urls = {shop_.serve_picture("4.jpg")};
  products[3].manufacturer = "Makita";

  const std::string before_text = catalogue_text();
  const std::size_t before = shop_.requests().size();
  engine::RunChangeSink recorded(*catalogue_.db, 0, catalogue_.log);
  engine::IntegrationSyncData planned = data(products, config);
  planned.run_changes = &recorded;
  auto plan = adapter_.plan_sync(planned, *catalogue_.db, {});
  ASSERT_TRUE(plan) << plan.error().message();
  // A recorded preview is told of every planned change.
  const engine::ChangeCounts& counts = recorded.counts();
  EXPECT_EQ(std::vector<std::int64_t>(
                {counts.created, counts.price, counts.stock, counts.price_stock, counts.zeroed}),
            std::vector<std::int64_t>({plan->to_create, plan->price_changes, plan->stock_changes,
                                       plan->price_and_stock_changes, plan->to_zero}));

  EXPECT_THAT(writes_since(before), IsEmpty());
  EXPECT_EQ(catalogue_text(), before_text);
  EXPECT_EQ(plan->price_changes, 1);
  EXPECT_EQ(plan->stock_changes, 1);
  EXPECT_EQ(plan->to_create, 2);
  EXPECT_EQ(plan->to_zero, 1);
  ASSERT_EQ(plan->changes.size(), 5u);
  EXPECT_EQ(plan->changes[0].old_price, 123.45);
  EXPECT_EQ(plan->changes[1].old_stock, 1);
  EXPECT_EQ(plan->changes[4].kind, engine::PlannedChange::Kind::kZero);
  EXPECT_EQ(plan->changes[4].name, "Product 3");

  const std::size_t after_plan = shop_.requests().size();
  const engine::SyncResult result = run(data(products, config));
  EXPECT_EQ(result.failed, 0);
  EXPECT_EQ(writes_since(after_plan), plan->write_requests);
  // Two updates and the second's stock; two creations, the first's stock and
  // picture, one manufacturer; one zeroing.
  EXPECT_EQ(plan->write_request_total(), 3 + 4 + 1 + 1);
}

TEST_F(PrestaShopSafetyTest, APlanThatCannotSearchTheShopFailsRatherThanGuess) {
  shop_.set_interceptor([](const prestashop::testing::Received&) {
    return std::optional<prestashop::testing::Canned>({503, "Service Unavailable"});
  });
  auto plan = adapter_.plan_sync(data({product(1)}, json::object()), *catalogue_.db, {});
  ASSERT_FALSE(plan);
  EXPECT_THAT(plan.error().message(),
              ::testing::StartsWith("the shop could not be searched for W1: "));
}

}  // namespace
}  // namespace kestrova::shops
