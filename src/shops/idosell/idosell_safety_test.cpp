// Products that leave the supplier's offer, and the plan of a run against
// what the run then sends, through the adapter against the fake admin API.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "catalogue/record_ops.h"
#include "catalogue/testing/temp_catalogue.h"
#include "engine/integration_log.h"
#include "engine/run_changes.h"
#include "shops/idosell/idosell_adapter.h"
#include "shops/idosell/testing/fake_admin_api.h"

namespace kestrova::shops {
namespace {

using idosell::testing::Canned;
using idosell::testing::FakeAdminApi;
using idosell::testing::Received;
using idosell::testing::ShopProduct;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The id also stands in the path of the held-back log line that the first test expects, so the two
// change together.
constexpr std::int32_t kIntegration = 7;
constexpr std::int32_t kWarehouse = 1;

// The defaults, price 10 and stock 5, equal what mapped(i, 5) records for the same i, so
// product(i) then counts as unchanged. A test makes a change by passing another price or stock, as
// in product(2, 12).
engine::StandardProduct product(int i, double price = 10, std::int64_t stock = 5) {
  engine::StandardProduct p;
  p.db_product_id = i;
  p.wholesaler_product_id = fmt::format("W{}", i);
  p.sku = fmt::format("SKU{}", i);
  p.name = fmt::format("Produkt {}", i);
  // The number is padded to ten digits after 590, so product 8 gets 5900000000008, thirteen digits
  // in all.
  p.ean = fmt::format("590{:010}", i);
  p.price = price;
  p.stock = stock;
  return p;
}

// Fixture for a catalogue, a fake shop and the adapter between them. A test first calls mapped()
// for products sent earlier, then builds the run's input with data() and passes it to run(). What
// came of it is read from two sides: the requests the shop received, and the mapping rows and log
// in the catalogue.
class IdoSellSafetyTest : public ::testing::Test {
 protected:
  IdoSellSafetyTest() {
    auto added = catalogue_.db->transaction([](catalogue::Conn& conn) -> Status {
      // The ids must cover each product a test maps or fetches; the highest in use is 13. No EAN
      // is set here, which shows in the change record of a product that is no longer fetched.
      for (int i = 1; i <= 20; ++i) {
        catalogue::Product p{.id = i,
                             .wholesaler_id = 1,
                             .wholesaler_product_id = fmt::format("W{}", i),
                             .sku = fmt::format("SKU{}", i),
                             .name = fmt::format("Produkt {}", i)};
        if (auto inserted = catalogue::insert(conn, p); !inserted) return fail(inserted.error());
      }
      return {};
    });
    EXPECT_TRUE(added);
  }

  // Product i sent before as shop product 100 + i, price 10.00.
  void mapped(int i, std::int32_t quantity) {
    // The price is stored as text, and the row must not lack it, because data() leaves out rows
    // with a null or empty price.
    catalogue::IntegrationProduct row{.integration_id = kIntegration,
                                      .product_id = i,
                                      .platform_product_id = std::to_string(100 + i),
                                      .price = "10.00",
                                      .quantity = quantity};
    ASSERT_TRUE(catalogue::insert(*catalogue_.db, row));
    // The shop gets the same stock and wholesale price as the row, so both sides agree before the
    // run. Product 4 becomes shop product 104, the form in which the expectations name it.
    shop_.add_product(100 + i, ShopProduct{.sku = fmt::format("SKU{}", i),
                                           .ean = product(i).ean,
                                           .retail_price = 12.3,
                                           .wholesale_price = 10,
                                           .stock = {{kWarehouse, double(quantity)}}});
  }

  // Call this after mapped() and again for each run: it reads the mapping rows at the moment of
  // the call, so input built earlier would not show what a previous run wrote.
  engine::IntegrationSyncData data(std::vector<engine::StandardProduct> products,
                                   const json& config, bool confirmed = false) {
    engine::IntegrationSyncData d;
    d.integration.id = kIntegration;
    json merged = config;
    merged["warehouseId"] = kWarehouse;
    d.integration.config = merged.dump();
    d.platform.config = shop_.settings().dump();
    d.standard_products = std::move(products);
    auto rows = catalogue_.db->run([](catalogue::Conn& conn) {
      return catalogue::select<catalogue::IntegrationProduct>(
          conn, "WHERE integration_id = ? AND price IS NOT NULL AND price != '' ORDER BY id",
          kIntegration);
    });
    EXPECT_TRUE(rows);
    // A failed query is reported by the expectation above, and the helper goes on with no rows
    // instead of stopping on a missing value.
    d.integration_products = rows.value_or(std::vector<catalogue::IntegrationProduct>{});
    // A plain pointer to a fixture member, which outlives the runs of the test.
    d.integration_log = &integration_log_;
    d.shrink_confirmed = confirmed;
    return d;
  }

  // Unwraps two layers: the call may fail, and a successful call may still hold no result. Both
  // give a default SyncResult, but only the failure is reported here, so a test notices an empty
  // result through its own expectations.
  engine::SyncResult run(engine::IntegrationSyncData d) {
    auto result = adapter_.sync_products(std::move(d), *catalogue_.db, {});
    EXPECT_TRUE(result) << result.error().message();
    if (!result || !*result) return {};
    return **result;
  }

  std::map<int, std::int32_t> quantities() {
    std::map<int, std::int32_t> out;
    auto rows = catalogue::list<catalogue::IntegrationProduct>(*catalogue_.db);
    // A null quantity becomes -1, which keeps it apart from a row that was zeroed.
    for (const auto& row : rows.value()) out[row.product_id] = row.quantity.value_or(-1);
    return out;
  }
  std::vector<std::string> run_log() {
    std::vector<std::string> out;
    EXPECT_TRUE(catalogue_.db->run([&](catalogue::Conn& conn) {
      // Level and message are joined into one string, the form in which the tests write their
      // expected lines.
      return conn.query("SELECT level || ': ' || message FROM integration_logs ORDER BY id",
                        [&](const catalogue::Row& row) { out.push_back(row.text(0)); });
    }));
    return out;
  }
  // Shop ids set to 0 by stock corrections, in order.
  std::vector<std::string> zeroed_on_shop(std::size_t from = 0) {
    std::vector<std::string> out;
    // The answer comes from the requests and not from the shop's final stock, so the order of the
    // corrections and any repeated one stay visible. The starting index is a request count taken
    // before the run of interest.
    const auto requests = shop_.requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      if (requests[i].method != "PUT" || requests[i].path != "/products/stocks") continue;
      const json body = requests[i].json();
      for (const auto& item : body["params"]["products"]) {
        // Reads the first size and the first stock entry, which suffices here because the tests
        // use one warehouse and products without several sizes.
        const auto& quantity =
            item["sizes"][0]["quantity"]["stocks"][0]["quantity_operation"]["quantity"];
        if (quantity == 0) out.push_back(item["ident"]["identValue"].get<std::string>());
      }
    }
    return out;
  }
  // Write requests by "METHOD path" from the index on.
  std::map<std::string, std::int64_t> writes_since(std::size_t from) {
    // Counts requests, not products: three products sent in batches of two add 2 under "PUT
    // /products/stocks".
    std::map<std::string, std::int64_t> out;
    const auto requests = shop_.requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      if (requests[i].method != "GET") ++out[requests[i].method + " " + requests[i].path];
    }
    return out;
  }
  std::string catalogue_text() {
    std::string out;
    EXPECT_TRUE(catalogue_.db->run([&](catalogue::Conn& conn) {
      // SQLite's quote() writes NULL as a word and puts text in quotes, so a null, an empty text
      // and a number stay distinct. With updated_at included, a write that leaves price and
      // quantity alone but moves the timestamp shows too.
      return conn.query(
          "SELECT id, product_id, platform_product_id, quote(price), quote(quantity), "
          "quote(updated_at) FROM integration_products ORDER BY id",
          [&](const catalogue::Row& row) {
            // The separator keeps neighbouring values apart; without it 1 and 12 would read like
            // 11 and 2.
            for (int i = 0; i < row.column_count(); ++i) out += row.text(i) + "|";
            out += "\n";
          });
    }));
    return out;
  }

  // Members are built in this order and destroyed in reverse. The log and the adapter take their
  // arguments from the catalogue and the shop, so those two must stay declared first.
  catalogue::testing::TempCatalogue catalogue_;
  FakeAdminApi shop_;
  engine::IntegrationLog integration_log_{*catalogue_.db};
  IdoSellAdapter adapter_{shop_.ca_file(), catalogue_.log};
};

TEST_F(IdoSellSafetyTest, ProductsThatLeftTheOfferAreZeroedWithinTheLimit) {
  // One run: what was sent before, what the supplier offers now, and what should be zeroed. A
  // product leaves the offer when it is in sent but not in fetched.
  struct Case {
    const char* name;
    json config;
    bool confirmed;
    std::map<int, std::int32_t> sent;  // product -> quantity its row holds
    std::vector<int> fetched;
    std::vector<std::string> zeroed;  // shop ids, in order
    std::string line;                 // "" for none about zeroing
  };
  // The guard compares the share that left with 50%. One of four is 25% and passes; three of four
  // is 75% and is held back unless the run is confirmed or the guard is set to 0.
  const Case cases[] = {
      {"off by default",
       json::object(),
       false,
       {{1, 5}, {2, 5}, {3, 5}, {4, 5}},
       {1, 2, 3},
       {},
       ""},
      {"one product left",
       {{"zeroMissing", true}},
       false,
       {{1, 5}, {2, 5}, {3, 5}, {4, 5}},
       {1, 2, 3},
       {"104"},
       "info: [IdoSell] Stock set to 0 for 1 products that left the supplier's offer"},
      {"products the name patterns leave out are still in the offer",
       {{"zeroMissing", true}, {"excludeNamePatterns", "^Produkt"}},
       false,
       {{1, 5}, {2, 5}, {3, 5}, {4, 5}},
       {1, 2, 3, 4},
       {},
       "info: [IdoSell] Stock set to 0 for 0 products that left the supplier's offer"},
      {"a product already at 0 stays alone",
       {{"zeroMissing", true}},
       false,
       {{1, 5}, {2, 5}, {3, 5}, {4, 0}},
       {1, 2, 3},
       {},
       "info: [IdoSell] Stock set to 0 for 0 products that left the supplier's offer"},
      {"three of four left: held back",
       {{"zeroMissing", true}},
       false,
       {{1, 5}, {2, 5}, {3, 5}, {4, 5}},
       {1},
       {},
       "warn: [IdoSell] Zeroing held back: 3 of 4 shop products left the supplier's offer, more "
       "than the 50% one run may zero; their stock stays. If that is right, run it once with the "
       "guard off (shrinkGuardPercent 0) or confirm the run: POST "
       "/api/integrations/7/execute?confirmShrink=true"},
      {"the same, confirmed",
       {{"zeroMissing", true}},
       true,
       {{1, 5}, {2, 5}, {3, 5}, {4, 5}},
       {1},
       {"102", "103", "104"},
       "info: [IdoSell] Stock set to 0 for 3 products that left the supplier's offer"},
      {"the same, guard off, in batches of 2",
       {{"zeroMissing", true}, {"shrinkGuardPercent", 0}, {"chunkSize", 2}},
       false,
       {{1, 5}, {2, 5}, {3, 5}, {4, 5}},
       {1},
       {"102", "103", "104"},
       "info: [IdoSell] Stock set to 0 for 3 products that left the supplier's offer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so rows and log lines of the previous case must go, or they
    // would count towards this one. The shop's request list is not cleared, hence the index taken
    // next.
    ASSERT_TRUE(catalogue_.db->run([](catalogue::Conn& conn) {
      return conn.exec("DELETE FROM integration_products; DELETE FROM integration_logs");
    }));
    const std::size_t before = shop_.requests().size();
    for (const auto& [i, quantity] : c.sent) mapped(i, quantity);
    std::vector<engine::StandardProduct> fetched;
    // Each fetched product keeps the price and stock already recorded, so zeroing is the only
    // change a case can cause and the updated count equals the number of zeroed ids.
    for (int i : c.fetched) fetched.push_back(product(i, 10, c.sent.at(i)));

    const engine::SyncResult result = run(data(fetched, c.config, c.confirmed));

    EXPECT_EQ(zeroed_on_shop(before), c.zeroed);
    EXPECT_EQ(result.updated, static_cast<int>(c.zeroed.size()));
    EXPECT_EQ(result.failed, 0);
    const auto rows = quantities();
    for (const auto& [i, quantity] : c.sent) {
      const bool zeroed =
          std::find(c.zeroed.begin(), c.zeroed.end(), std::to_string(100 + i)) != c.zeroed.end();
      // The row must follow the shop: 0 for a product that was zeroed, the old quantity for the
      // others, also when the guard held the zeroing back.
      EXPECT_EQ(rows.at(i), zeroed ? 0 : quantity) << "product " << i;
    }
    // Holds for the last case only: three products in batches of two make one request of two and
    // one of one.
    if (c.zeroed.size() > 2 && c.config.value("chunkSize", 100) == 2) {
      EXPECT_EQ(writes_since(before)["PUT /products/stocks"], 2);
    }
    const auto log = run_log();
    const bool about_zeroing = std::any_of(log.begin(), log.end(), [](const std::string& line) {
      // The phrase occurs in both the info and the warn line, so its absence rules out either.
      return line.find("left the supplier's offer") != std::string::npos;
    });
    if (c.line.empty()) {
      EXPECT_FALSE(about_zeroing);
    } else {
      EXPECT_THAT(log, Contains(c.line));
    }
  }
}

TEST_F(IdoSellSafetyTest, AZeroedProductThatComesBackIsChangedAgain) {
  mapped(1, 5);
  mapped(2, 5);
  mapped(3, 5);
  const json config = {{"zeroMissing", true}};
  // One of three products is missing, about 33%, so the guard lets the zeroing through.
  run(data({product(1), product(2)}, config));
  ASSERT_EQ(quantities().at(3), 0);

  const std::size_t before = shop_.requests().size();
  // The input is built anew and now carries quantity 0 for product 3. Against that row the offered
  // stock of 4 is a change, while 1 and 2 are still equal to theirs, so one update is expected.
  const engine::SyncResult back = run(data({product(1), product(2), product(3, 10, 4)}, config));

  EXPECT_EQ(back.updated, 1);
  EXPECT_EQ(quantities().at(3), 4);
  EXPECT_EQ(shop_.products().at(103).stock.at(kWarehouse), 4);
  EXPECT_TRUE(zeroed_on_shop(before).empty());
}

TEST_F(IdoSellSafetyTest, AZeroingTheShopRefusesIsCountedAndLeavesTheRows) {
  mapped(1, 5);
  mapped(2, 5);
  // Only stock corrections are refused. One of two products left, exactly 50%, which is not more
  // than the limit, so the zeroing is still attempted.
  shop_.set_interceptor([](const Received& r) -> std::optional<Canned> {
    if (r.method == "PUT" && r.path == "/products/stocks") return Canned{500, "down"};
    return std::nullopt;
  });
  const engine::SyncResult result = run(data({product(1)}, {{"zeroMissing", true}}));

  EXPECT_EQ(result.failed, 1);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].wholesaler_product_id, "W2");
  EXPECT_THAT(result.errors[0].message,
              StartsWith("Stock zeroing failed: API returned status 500"));
  // The row keeps 5 because the shop did not take the 0; a row at 0 would make later runs leave
  // the product alone.
  EXPECT_EQ(quantities().at(2), 5);
  EXPECT_THAT(run_log(), Contains("info: [IdoSell] Stock set to 0 for 0 products that left the "
                                  "supplier's offer"));
}

TEST_F(IdoSellSafetyTest, ARunReportsEachProductItCreatedChangedZeroedOrFailedOn) {
  // Sent before: 1 unchanged, 2 a new price, 3 a new stock, 4 both, 5 left
  // the offer; 13 points at a shop product that is gone, so its edit is
  // refused. New: 6 the shop has as it is, 8 to create.
  for (int i = 1; i <= 5; ++i) mapped(i, 5);
  // Inserted by hand because mapped() would also add the shop product, and this one has to be
  // missing there.
  catalogue::IntegrationProduct gone{.integration_id = kIntegration,
                                     .product_id = 13,
                                     .platform_product_id = "999",
                                     .price = "10.00",
                                     .quantity = 5};
  ASSERT_TRUE(catalogue::insert(*catalogue_.db, gone));
  // This shop product has no mapping row and no SKU set, so the EAN is what ties it to product 6.
  // Price and stock agree, so no change is recorded for it.
  shop_.add_product(
      206, ShopProduct{.ean = product(6).ean, .wholesale_price = 10, .stock = {{kWarehouse, 5.0}}});
  const std::vector<engine::StandardProduct> products = {
      product(1), product(2, 12), product(3, 10, 2), product(4, 11, 9),
      product(6), product(8),     product(13, 10, 4)};
  const json config = {{"zeroMissing", true}, {"addNewProducts", true}};
  const std::size_t before = shop_.requests().size();

  engine::RunChangeSink changes(*catalogue_.db, 1, catalogue_.log);
  engine::IntegrationSyncData d = data(products, config);
  d.run_changes = &changes;
  const engine::SyncResult result = run(std::move(d));
  // The rows are read back with SQL below, so the sink has to write out what it holds first.
  changes.flush();

  // Reads count as well as writes, since the shop's list holds both.
  EXPECT_EQ(result.requests, static_cast<std::int64_t>(shop_.requests().size() - before));
  std::vector<std::string> rows;
  ASSERT_TRUE(catalogue_.db->run([&](catalogue::Conn& conn) {
    // Joining with NULL gives NULL in SQL, which would lose the whole line, so the price and stock
    // columns pass through quote() and the error is reduced to 0 or 1.
    return conn.query(
        "SELECT product_id || ' ' || kind || ' ' || shop_product_id || ' ' || name || ' ' || sku "
        "|| ' ' || ean || ' ' || quote(old_price) || '>' || quote(new_price) || ' ' || "
        "quote(old_stock) || '>' || quote(new_stock) || ' ' || (error IS NOT NULL) "
        "FROM run_changes WHERE run_id = 1 ORDER BY product_id",
        [&](const catalogue::Row& row) { rows.push_back(row.text(0)); });
  }));
  // Products 1 and 6 are absent because nothing changed. Product 5 has a blank EAN, hence the two
  // spaces, and no new price. The failed row for 13 shows the stock that was tried, 5>4, not one
  // the shop took.
  EXPECT_THAT(rows, ElementsAre("2 price 102 Produkt 2 SKU2 5900000000002 10.0>12.0 5>5 0",
                                "3 stock 103 Produkt 3 SKU3 5900000000003 10.0>10.0 5>2 0",
                                "4 price_stock 104 Produkt 4 SKU4 5900000000004 10.0>11.0 5>9 0",
                                "5 zeroed 105 Produkt 5 SKU5  10.0>NULL 5>0 0",
                                "8 created 1001 Produkt 8 SKU8 5900000000008 NULL>10.0 NULL>5 0",
                                "13 failed 999 Produkt 13 SKU13 5900000000013 10.0>10.0 5>4 1"));
  const engine::ChangeCounts& counts = changes.counts();
  EXPECT_EQ(std::vector<std::int64_t>({counts.created, counts.price, counts.stock,
                                       counts.price_stock, counts.zeroed, counts.failed}),
            std::vector<std::int64_t>({1, 1, 1, 1, 1, 1}));
}

TEST_F(IdoSellSafetyTest, APlanSendsNoWriteAndCountsWhatTheRunThenSends) {
  // Sent before: 1 unchanged, 2 a new price, 3 a new stock, 4 both, 5 left
  // the offer.
  for (int i = 1; i <= 5; ++i) mapped(i, 5);
  // New: 6 the shop has as it is, 7 the shop has with another stock, 8 to
  // create (with a picture), 9 excluded by name, 10 without EAN, 11 without
  // stock, 12 to create.
  shop_.add_product(
      206, ShopProduct{.ean = product(6).ean, .wholesale_price = 10, .stock = {{kWarehouse, 5.0}}});
  shop_.add_product(
      207, ShopProduct{.ean = product(7).ean, .wholesale_price = 10, .stock = {{kWarehouse, 1.0}}});
  std::vector<engine::StandardProduct> products = {
      product(1), product(2, 12), product(3, 10, 2), product(4, 11, 9),  product(6), product(7),
      product(8), product(9),     product(10),       product(11, 10, 0), product(12)};
  // Indexes are positions in the list, not product ids: 6 is product 8, 7 is product 9 and 8 is
  // product 10.
  products[6].image_urls = {"https://img.example/8.jpg"};
  products[7].name = "Test drill";
  products[8].ean.clear();
  // With a batch size of 2, the changed products 2, 3 and 4 need two batches, which the write
  // total at the end relies on.
  const json config = {{"zeroMissing", true},
                       {"addNewProducts", true},
                       {"chunkSize", 2},
                       {"excludeNamePatterns", "^Test"}};

  const std::string rows_before = catalogue_text();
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

  // Nothing else has called the shop in this test, so the whole list belongs to the plan.
  for (const auto& request : shop_.requests()) {
    EXPECT_EQ(request.method, "GET") << request.path;
  }
  EXPECT_EQ(catalogue_text(), rows_before);
  EXPECT_THAT(run_log(), IsEmpty());
  EXPECT_EQ(plan->unchanged, 2);  // 1 and 6
  EXPECT_EQ(plan->price_changes, 1);
  EXPECT_EQ(plan->stock_changes, 2);  // 3, and 7 against the shop
  EXPECT_EQ(plan->price_and_stock_changes, 1);
  EXPECT_EQ(plan->to_create, 2);
  // Products 9, 10 and 11: one by its name, one for the lack of an EAN, one for the lack of stock.
  EXPECT_EQ(plan->excluded, 3);
  EXPECT_EQ(plan->to_zero, 1);
  EXPECT_EQ(plan->missing, 1);
  ASSERT_FALSE(plan->changes.empty());
  // The order matters here: the price change of product 2 comes first and the zeroing of product 5
  // last.
  const engine::PlannedChange& price_change = plan->changes[0];
  EXPECT_EQ(price_change.sku, "SKU2");
  EXPECT_EQ(price_change.old_price, 10);
  EXPECT_EQ(price_change.new_price, 12);
  EXPECT_EQ(plan->changes.back().kind, engine::PlannedChange::Kind::kZero);
  EXPECT_EQ(plan->changes.back().name, "Produkt 5");
  EXPECT_EQ(plan->changes.back().old_stock, 5);

  const std::size_t before = shop_.requests().size();
  const engine::SyncResult result = run(data(products, config));
  EXPECT_EQ(result.failed, 0);
  // Compares the counts for each method and path, so a plan with the right total but the wrong mix
  // of requests fails too.
  EXPECT_EQ(writes_since(before), plan->write_requests);
  // Updates: two batches of an edit, a stock and a price correction each;
  // 7 corrected (stock, price); 8 created with attributes, picture and
  // stock; 12 the same without a picture; one zeroing.
  EXPECT_EQ(plan->write_request_total(), 6 + 2 + 4 + 3 + 1);
}

}  // namespace
}  // namespace kestrova::shops
