// The adapter against the fake admin API over HTTPS, with a real catalogue.

#include "shops/idosell/idosell_adapter.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/record_ops.h"
#include "catalogue/testing/temp_catalogue.h"
#include "engine/integration_log.h"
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

// Some expected log lines below spell this number out, such as "IdoSell sync of integration 7",
// and have to change with it.
constexpr std::int32_t kIntegration = 7;

// Every field follows from i: product(1) is W1 with SKU1 and EAN 5900000000001, the number padded
// to ten digits after 590. Price 10 and stock 5 match the "10.00" and 5 that most mapping rows
// here are given, so a test makes a product "changed" by altering just the field it is about.
engine::StandardProduct product(int i) {
  engine::StandardProduct p;
  p.db_product_id = i;
  p.wholesaler_product_id = fmt::format("W{}", i);
  p.sku = fmt::format("SKU{}", i);
  p.name = fmt::format("Produkt {}", i);
  p.ean = fmt::format("590{:010}", i);
  p.price = 10;
  p.stock = 5;
  return p;
}

class IdoSellAdapterTest : public ::testing::Test {
 protected:
  IdoSellAdapterTest() {
    // Mapping rows refer to catalogue products.
    auto added = catalogue_.db->transaction([](catalogue::Conn& conn) -> Status {
      // 400 rows leave room for the largest test, which maps 250 products. They go in as one
      // transaction, and the first failed insert ends it with that error.
      for (int i = 1; i <= 400; ++i) {
        catalogue::Product p;
        p.id = i;
        p.wholesaler_id = 1;
        p.wholesaler_product_id = fmt::format("W{}", i);
        if (auto inserted = catalogue::insert(conn, p); !inserted) return fail(inserted.error());
      }
      return {};
    });
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor. The same holds for the helpers below that return a value.
    EXPECT_TRUE(added);
  }

  // A mapping row in the catalogue, as the engine would load it.
  catalogue::IntegrationProduct mapped(int product_id, std::string platform_id,
                                       std::optional<std::string> price,
                                       std::optional<std::int32_t> quantity) {
    // The row goes into the catalogue and is also returned, because the sync gets its mappings
    // from the sync data. A test that leaves the returned row out of data() makes the adapter meet
    // a row it was not told about.
    catalogue::IntegrationProduct row;
    row.integration_id = kIntegration;
    row.product_id = product_id;
    row.platform_product_id = std::move(platform_id);
    row.price = std::move(price);
    row.quantity = quantity;
    EXPECT_TRUE(catalogue::insert(*catalogue_.db, row));
    return row;
  }

  // The shop's access data go into the platform config and the test's options into the integration
  // config, so each run also depends on the two being merged. Without rows, all products count as
  // new.
  engine::IntegrationSyncData data(std::vector<engine::StandardProduct> products,
                                   json integration_config = json::object(),
                                   std::vector<catalogue::IntegrationProduct> rows = {}) {
    engine::IntegrationSyncData d;
    d.integration.id = kIntegration;
    d.integration.config = integration_config.dump();
    d.platform.config = shop_.settings().dump();
    d.standard_products = std::move(products);
    d.integration_products = std::move(rows);
    // Only the address is handed over; the fixture owns the log writer and outlives each run.
    d.integration_log = &integration_log_;
    return d;
  }

  // Unwraps two layers, the Result and the optional inside it. If either is empty the test gets a
  // default result and goes on, so its later expectations may fail as well. The default stop test
  // is empty and lets the run go to its end.
  engine::SyncResult run(engine::IntegrationSyncData d, engine::StopTest stop = {}) {
    auto result = adapter_.sync_products(std::move(d), *catalogue_.db, stop);
    EXPECT_TRUE(result) << result.error().message();
    if (!result || !*result) return {};
    return **result;
  }

  // Tests pick rows by position, so they count on getting them in the order they were stored.
  std::vector<catalogue::IntegrationProduct> rows() {
    auto all = catalogue::list<catalogue::IntegrationProduct>(*catalogue_.db);
    EXPECT_TRUE(all);
    return all ? *all : std::vector<catalogue::IntegrationProduct>{};
  }

  // The process log, which also holds the adapter's detail lines. run_log() below reads the
  // integration log from the database instead, ordered by id and so in the order of writing.
  std::vector<std::string> lines() const { return catalogue_.sink->messages(); }
  std::vector<std::string> run_log() {
    std::vector<std::string> out;
    EXPECT_TRUE(catalogue_.db->run([&](catalogue::Conn& conn) {
      return conn.query("SELECT message FROM integration_logs ORDER BY id",
                        [&](const catalogue::Row& row) { out.push_back(row.text(0)); });
    }));
    return out;
  }
  // Keeps the order of arrival, which lets a test say which batch a request belongs to. Method and
  // path must both match exactly.
  std::vector<Received> requests_to(const std::string& method, const std::string& path) {
    std::vector<Received> out;
    for (auto& r : shop_.requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }

  // The order of these members matters: the log writer needs the catalogue's database, and the
  // adapter needs the shop's certificate file and the catalogue's process log. Destruction runs
  // backwards, so the adapter goes first.
  catalogue::testing::TempCatalogue catalogue_;
  FakeAdminApi shop_;
  engine::IntegrationLog integration_log_{*catalogue_.db};
  IdoSellAdapter adapter_{shop_.ca_file(), catalogue_.log};
};

TEST_F(IdoSellAdapterTest, MissingSettingsFailBeforeAnyRequest) {
  // With both settings absent the error names the domain, which shows that it is checked before
  // the token.
  const struct {
    json platform;
    const char* error;
  } cases[] = {
      {json::object(), "missing or invalid 'domain' in config"},
      {{{"domain", "x"}}, "missing or invalid 'token' in config"},
  };
  for (const auto& c : cases) {
    auto d = data({product(1)});
    // Replaces the config that data() filled in, so the fake shop's domain and key are gone.
    d.platform.config = c.platform.dump();
    auto result = adapter_.sync_products(std::move(d), *catalogue_.db, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    // The three smaller calls read the same two settings straight from their argument, so they
    // have to fail as well, even with a product or EAN to handle.
    EXPECT_FALSE(adapter_.update_products_attributes(c.platform, {{}}));
    EXPECT_FALSE(adapter_.update_products_images(c.platform, {{}}));
    EXPECT_FALSE(adapter_.search_products_by_ean(c.platform, {"1"}));
  }
  // The access data are read before the first request and before the "Sync started" line, so
  // neither the shop nor the integration log sees anything of these runs.
  EXPECT_EQ(shop_.request_count(), 0u);
  EXPECT_THAT(run_log(), IsEmpty());
}

TEST_F(IdoSellAdapterTest, NothingToDoWritesTheSummaryLinesWithZeros) {
  const engine::SyncResult result = run(data({}));
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.created + result.updated + result.mapped + result.failed, 0);
  // An exact list: the "Updated" and "New" lines are written only for a group that has products.
  // The closing line expects 0.0 seconds, which one decimal gives for a run shorter than 0.05
  // seconds.
  EXPECT_THAT(run_log(),
              ElementsAre("[IdoSell] Sync started - Skipped (already synced): 0, Updated (price or "
                          "stock changed): 0, New (to be synced): 0",
                          "[IdoSell] Skipped (already synced): 0 products (0.0 seconds)",
                          "[IdoSell] Sync completed (0.0 seconds): 0 created, 0 updated, 0 "
                          "mapped, 0 failed"));
  EXPECT_THAT(lines(), Contains("IdoSellAdapter: PHASE 1/2 - No products need update"));
  EXPECT_THAT(lines(), Contains("IdoSell sync of integration 7: 0 requests"));
  EXPECT_EQ(shop_.request_count(), 0u);
}

TEST_F(IdoSellAdapterTest, UpdatesChangedProductsInBatchesAndCorrectsStockAndPrice) {
  std::vector<engine::StandardProduct> products;
  std::vector<catalogue::IntegrationProduct> listed;
  for (int i = 1; i <= 250; ++i) {
    shop_.add_product(1000 + i, ShopProduct{.sku = fmt::format("SKU{}", i)});
    engine::StandardProduct p = product(i);
    p.stock = 6;  // every row says 5: all changed
    products.push_back(p);
    // Product 1 also changed its price; the others only their stock.
    listed.push_back(mapped(i, std::to_string(1000 + i), i == 1 ? "9.00" : "10.00", 5));
  }
  const engine::SyncResult result = run(data(products, json::object(), listed));
  EXPECT_EQ(result.updated, 250);
  EXPECT_EQ(result.failed, 0);
  const auto edits = requests_to("PUT", "/products/products");
  // Three batches (100, 100, 50) and one price correction for product 1.
  ASSERT_EQ(edits.size(), 4u);
  // The price correction belongs to the first batch and is sent before the second one starts. The
  // edits therefore arrive as 100 products, 1 correction, 100 products and 50 products, which is
  // why index 1 is the correction and index 3 the last batch.
  EXPECT_EQ(edits[0].json()["params"]["products"].size(), 100u);
  EXPECT_EQ(edits[0].json()["params"]["products"][0]["productId"], "1001");
  EXPECT_EQ(edits[0].header("Content-Type"), "application/json");
  EXPECT_EQ(edits[0].header("X-API-KEY"), FakeAdminApi::kKey);
  EXPECT_EQ(edits[1].json()["params"]["settings"]["settingModificationType"], "edit");
  EXPECT_EQ(edits[1].json()["params"]["products"].size(), 1u);
  EXPECT_EQ(edits[3].json()["params"]["products"].size(), 50u);
  // One stock request per batch. With the four edits this makes the 7 requests that the last
  // expectation of this test looks for.
  EXPECT_EQ(requests_to("PUT", "/products/stocks").size(), 3u);
  EXPECT_EQ(shop_.products().at(1001).stock.at(1), 6);
  // The rows take over what was sent: quantity 5 becomes 6 everywhere, and the "9.00" of product 1
  // becomes "10.00". Otherwise the next run would find the same products changed again.
  for (const auto& row : rows()) {
    EXPECT_EQ(row.quantity, 6);
    EXPECT_EQ(row.price, "10.00");
  }
  // Three batches go out, yet a single progress line is expected, the one for the finished group.
  const auto log = lines();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("Progress - ") != l.npos; }),
            1);
  EXPECT_THAT(log,
              Contains("IdoSellAdapter.syncGroupUpdate: Progress - 250/250 products processed"));
  EXPECT_THAT(run_log(), Contains(HasSubstr("[IdoSell] Updated (price or stock changed): 250 "
                                            "products (")));
  EXPECT_THAT(log, Contains("IdoSell sync of integration 7: 7 requests"));
}

TEST_F(IdoSellAdapterTest, ARefusedBatchFailsItsProductsAndTheNextBatchGoesOn) {
  std::vector<engine::StandardProduct> products;
  std::vector<catalogue::IntegrationProduct> listed;
  for (int i = 1; i <= 4; ++i) {
    shop_.add_product(1000 + i, {});
    engine::StandardProduct p = product(i);
    p.stock = 9;
    products.push_back(p);
    listed.push_back(mapped(i, std::to_string(1000 + i), "10.00", 5));
  }
  int edits = 0;
  // The counter sits last in the condition, so it moves only for product edits and not for stock
  // requests. The first edit is answered with 401; returning nothing lets the fake shop answer by
  // itself.
  shop_.set_interceptor([&](const Received& r) -> std::optional<Canned> {
    if (r.method == "PUT" && r.path == "/products/products" && edits++ == 0) {
      return Canned{401, "denied"};
    }
    return std::nullopt;
  });
  // A chunk size of 2 splits the four products into W1 with W2 and W3 with W4. Only the first pair
  // meets the 401.
  const engine::SyncResult result = run(data(products, {{"chunkSize", 2}}, listed));
  EXPECT_EQ(result.failed, 2);
  EXPECT_EQ(result.updated, 2);
  // A refused batch gives one error per product in it, each with the status and the body of the
  // answer.
  ASSERT_EQ(result.errors.size(), 2u);
  EXPECT_EQ(result.errors[0].wholesaler_product_id, "W1");
  EXPECT_EQ(result.errors[0].message, "API error 401: denied");
  const auto stored = rows();
  EXPECT_EQ(stored[0].quantity, 5);  // left for the next run
  EXPECT_EQ(stored[2].quantity, 9);
}

TEST_F(IdoSellAdapterTest, AnItemTheShopRefusesIsFailedAndKeepsItsRow) {
  engine::StandardProduct known = product(1);
  engine::StandardProduct gone = product(2);
  // Stock 8 against 5 in the rows makes both products changed, so they travel in the same batch
  // and the shop has to judge them one by one.
  known.stock = gone.stock = 8;
  shop_.add_product(1001, {});
  // 1002 no longer exists in the shop: the answer is 207 with a fault.
  const auto listed = std::vector{mapped(1, "1001", "10.00", 5), mapped(2, "1002", "10.00", 5)};
  const engine::SyncResult result = run(data({known, gone}, json::object(), listed));
  EXPECT_EQ(result.updated, 1);
  EXPECT_EQ(result.failed, 1);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].wholesaler_product_id, "W2");
  EXPECT_EQ(result.errors[0].message, "API item error: Incorrect product ID sent");
  // The old quantity stays, so the product still differs from its row and is tried again in the
  // next run.
  EXPECT_EQ(rows()[1].quantity, 5);
}

TEST_F(IdoSellAdapterTest, StopBeforeTheSecondBatchOfEachPhase) {
  std::vector<engine::StandardProduct> products;
  std::vector<catalogue::IntegrationProduct> listed;
  for (int i = 1; i <= 4; ++i) {
    engine::StandardProduct p = product(i);
    p.stock = 9;
    products.push_back(p);
    // Products 1 and 2 are mapped and go to the update phase; 3 and 4 have no row and go to the
    // create phase.
    if (i <= 2) listed.push_back(mapped(i, std::to_string(1000 + i), "10.00", 5));
  }
  int asked = 0;
  // Update phase: asked before batch 1 (go) and 2 (stop); create phase:
  // asked before batch 1 (stop).
  const engine::SyncResult result =
      run(data(products, {{"chunkSize", 1}}, listed), [&] { return ++asked >= 2; });
  EXPECT_THAT(lines(),
              Contains("IdoSellAdapter.syncGroupUpdate: Stop signal received after 1 products"));
  EXPECT_THAT(lines(),
              Contains("IdoSellAdapter.syncGroupCreate: Stop signal received after 0 products"));
  // The stop comes between batches, so the first edit is complete and the second is not sent. The
  // create phase asks before its search, hence no search request either.
  EXPECT_EQ(requests_to("PUT", "/products/products").size(), 1u);
  EXPECT_THAT(requests_to("GET", "/products/SKUbyBarcode"), IsEmpty());
  // A stopped run still ends with its summary line.
  EXPECT_THAT(run_log(), Contains(HasSubstr("[IdoSell] Sync completed")));

  // With no rows there is no update phase, so the first question, which lets the run go on, now
  // comes from the create phase and the second one stops it after one product.
  asked = 0;
  const engine::SyncResult second =
      run(data({product(3), product(4)}, {{"chunkSize", 1}}), [&] { return ++asked >= 2; });
  // The count covers both runs. The first one sent no search, so this request belongs to the
  // second run.
  EXPECT_EQ(requests_to("GET", "/products/SKUbyBarcode").size(), 1u);
  EXPECT_THAT(lines(),
              Contains("IdoSellAdapter.syncGroupCreate: Stop signal received after 1 products"));
}

TEST_F(IdoSellAdapterTest, FoundByEanIsComparedCorrectedAndLinked) {
  // Same quantity and price: nothing is sent or stored.
  shop_.add_product(501, {.ean = product(1).ean, .wholesale_price = 10, .stock = {{1, 5}}});
  // Quantity 3 against 5 and another price: corrected and linked.
  shop_.add_product(502, {.ean = product(2).ean, .wholesale_price = 8, .stock = {{1, 3}}});
  // Two products share one EAN; the second differs, so both are linked.
  engine::StandardProduct twin_a = product(3);
  engine::StandardProduct twin_b = product(4);
  // Both twins now carry the EAN of product 3, so one shop product has to serve two catalogue
  // products.
  twin_b.ean = twin_a.ean;
  twin_b.stock = 7;
  shop_.add_product(503, {.ean = twin_a.ean, .wholesale_price = 10, .stock = {{1, 5}, {2, 7}}});

  const engine::SyncResult result =
      run(data({product(1), product(2), twin_a, twin_b}, {{"addNewProducts", true}}));
  EXPECT_EQ(result.created, 0);
  // Products 2, 3 and 4 are linked. Product 1 agrees with the shop in quantity and price and is
  // left alone.
  EXPECT_EQ(result.mapped, 3);
  EXPECT_EQ(result.failed, 0);
  EXPECT_THAT(lines(), Contains(fmt::format("SYNC NEEDED - EAN: {}, Product: W2 | quantity: 3→5, "
                                            "price: 8.00→10.00",
                                            product(2).ean)));
  // The shop product holds 5 under key 1 and 7 under key 2. The line says 5→7, so only the
  // quantity under key 1 is compared; the sum would have been 12.
  EXPECT_THAT(lines(), Contains(fmt::format("SYNC NEEDED - EAN: {}, Product: W4 | quantity: 5→7",
                                            twin_a.ean)));
  // Three rows for four products, starting with product 2, because product 1 gets none. The two
  // twins point to the same shop product 503.
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].product_id, 2);
  EXPECT_EQ(stored[0].platform_product_id, "502");
  EXPECT_EQ(stored[0].price, "10.00");
  EXPECT_EQ(stored[1].platform_product_id, "503");
  EXPECT_EQ(stored[2].platform_product_id, "503");
  EXPECT_EQ(shop_.products().at(502).stock.at(1), 5);
  // Creating is switched on, but a product found by its EAN is not created a second time.
  EXPECT_THAT(requests_to("POST", "/products/products"), IsEmpty());
  const auto stocks = requests_to("PUT", "/products/stocks");
  // The corrections of one batch share a request: one entry each for products 2, 3 and 4.
  ASSERT_EQ(stocks.size(), 1u);
  EXPECT_EQ(stocks[0].json()["params"]["products"].size(), 3u);
}

TEST_F(IdoSellAdapterTest, AFailedCorrectionFailsTheFoundProductsAndStoresNoLink) {
  shop_.add_product(502, {.ean = product(2).ean, .wholesale_price = 8, .stock = {{1, 3}}});
  // Only the stock request fails; the search before it still finds the product.
  shop_.set_interceptor([](const Received& r) -> std::optional<Canned> {
    if (r.path == "/products/stocks") return Canned{500, "down"};
    return std::nullopt;
  });
  const engine::SyncResult result = run(data({product(2)}));
  EXPECT_EQ(result.failed, 1);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].message, "Update by EAN failed");
  // Without a row the product counts as new again, so the next run repeats the search and the
  // correction.
  EXPECT_THAT(rows(), IsEmpty());
  // No price correction after the failed stock one.
  EXPECT_THAT(requests_to("PUT", "/products/products"), IsEmpty());
}

TEST_F(IdoSellAdapterTest, CreatesFollowsUpAndLinksNewProducts) {
  // The five products take different ways: this one and "My Test" are created, while the others
  // drop out for having no stock, an excluded name or no EAN.
  engine::StandardProduct full = product(1);
  full.manufacturer = "Bosch";
  full.weight = 1.5;
  full.width = 10;
  full.image_urls = {"https://img/1.jpg", "https://img/2.jpg"};
  engine::StandardProduct no_stock = product(2);
  no_stock.stock = 0;
  engine::StandardProduct excluded = product(3);
  excluded.name = "Test drill";
  engine::StandardProduct kept = product(4);
  kept.name = "My Test";
  engine::StandardProduct no_ean = product(5);
  no_ean.ean.clear();
  // The patterns come one per line. The spaces before ^Test have to be trimmed, since nothing can
  // stand before the start of a name, and the broken pattern is logged without spoiling the valid
  // one. Blank lines must not count as patterns, because an empty one would match every name.
  const json config = {{"addNewProducts", "yes"},
                       {"productVisible", "y"},
                       {"excludeNamePatterns", "  ^Test \n(unclosed\n\n"}};
  const engine::SyncResult result = run(data({full, no_stock, excluded, kept, no_ean}, config));
  // The three products left out are neither created nor failed, and they leave no entry in the
  // errors.
  EXPECT_EQ(result.created, 2);
  EXPECT_EQ(result.mapped, 2);
  EXPECT_EQ(result.failed, 0);
  EXPECT_THAT(result.errors, IsEmpty());
  const auto log = lines();
  EXPECT_THAT(log, Contains(HasSubstr("IdoSellAdapter: Invalid regex pattern '(unclosed': ")));
  EXPECT_THAT(log, Contains("IdoSellAdapter: Skipping creation of excluded product: Test drill"));
  // The range spans all five products of the batch, although only one of them lacks an EAN.
  EXPECT_THAT(log, Contains("IdoSellAdapter.syncGroupCreate: Skipped 1 products without EAN "
                            "(batch 0-5)"));
  EXPECT_THAT(log, Contains("IdoSellAdapter.processBatchCreate: API response - 2 created, 0 "
                            "already existed, from 2 sent"));
  const auto shop = shop_.products();
  ASSERT_EQ(shop.size(), 2u);
  // The fake shop numbers new products from 1001, in the order in which they were sent.
  const ShopProduct& created = shop.at(1001);
  EXPECT_EQ(created.name, "Produkt 1");
  EXPECT_EQ(created.visible, "y");
  EXPECT_EQ(created.ean, full.ean);
  // The weight of 1.5 arrives as 1500, so it is multiplied by 1000 on the way.
  EXPECT_EQ(created.weight, 1500);
  EXPECT_EQ(created.producer, "Bosch");
  EXPECT_THAT(created.images, ElementsAre("https://img/1.jpg", "https://img/2.jpg"));
  // The pattern is anchored at the start, so a name with "Test" further on is still created.
  EXPECT_EQ(shop.at(1002).name, "My Test");
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].platform_product_id, "1001");
  // The row stores the stock and price that were sent, so an unchanged product can be skipped in
  // the next run. The currency stays unset.
  EXPECT_EQ(stored[0].quantity, 5);
  EXPECT_EQ(stored[0].price, "10.00");
  EXPECT_EQ(stored[0].currency, std::nullopt);
  // Checks the order as well as the number. The create request has to come before the three
  // follow-ups, which need the ids from its answer, and each follow-up is one request for the
  // whole batch.
  EXPECT_THAT(
      shop_.request_lines(),
      ElementsAre("GET /products/SKUbyBarcode", "POST /products/products", "PUT /products/products",
                  "PUT /products/images", "PUT /products/stocks"));
  EXPECT_THAT(log, Contains("IdoSell sync of integration 7: 5 requests"));
}

TEST_F(IdoSellAdapterTest, NothingIsCreatedWithoutAddNewProducts) {
  // The spelling "True" does not switch creating on, whereas "yes" and the JSON value true do in
  // other tests. The search still runs, because products that exist in the shop are linked either
  // way.
  const engine::SyncResult result = run(data({product(1)}, {{"addNewProducts", "True"}}));
  EXPECT_EQ(result.created + result.mapped + result.failed, 0);
  EXPECT_THAT(shop_.request_lines(), ElementsAre("GET /products/SKUbyBarcode"));
}

TEST_F(IdoSellAdapterTest, CreateAnswers) {
  // The products an answer names as already existing.
  shop_.add_product(777, {.sku = "other"});
  shop_.add_product(12345, {.sku = "another"});
  // Each case gives one answer to the create request and what the run must make of it. An existing
  // product is linked without counting as created, and its id may be the key of an object, as with
  // 12345, or a field in a list, as with 777.
  const struct {
    const char* name;
    Canned answer;
    // An item with neither id nor fault counts nowhere, and so does an answer whose results are a
    // list. An answer that is no JSON object, has status 400 or is cut off fails the product.
    int created, mapped, failed;
    std::vector<std::string> links;
    // Only a fault the shop states for an item gives an error entry. When the answer as a whole is
    // unusable, the failed count rises but this list stays empty.
    std::vector<std::string> errors;
  } cases[] = {
      {"existingCodes as an object keyed by id",
       {200, R"({"results":{"productsResults":[{"productId":0,
           "productResultDetails":[{"existingCodes":{"12345":{"productSizeCodeExternal":"SKU1"}}}]}]}})"},
       0,
       1,
       0,
       {"12345"},
       {}},
      {"existingCodes as the documented list",
       {207,
        R"({"results":{"productsResults":[{"productId":0,"faults":[{"faultCode":"1","faultString":"exists"}],
           "productResultDetails":[{"existingCodes":[{"productId":777,"sizeId":"uniw"}]}]}]}})"},
       0,
       1,
       0,
       {"777"},
       {}},
      {"refused item",
       {207,
        R"({"results":{"productsResults":[{"productId":0,"faults":[{"faultCode":"2","faultString":"Bad price"}]}]}})"},
       0,
       0,
       1,
       {},
       {"API item error: Bad price"}},
      {"no id and no reason",
       {200, R"({"results":{"productsResults":[{"productId":0}]}})"},
       0,
       0,
       0,
       {},
       {}},
      {"status 400", {400, R"({"errors":{"faultCode":3,"faultString":"bad"}})"}, 0, 0, 1, {}, {}},
      {"not JSON", {200, "<html>"}, 0, 0, 1, {}, {}},
      {"a list instead of an object", {200, "[]"}, 0, 0, 1, {}, {}},
      {"results a list", {200, R"({"results":[{"productId":5}]})"}, 0, 0, 0, {}, {}},
      {"cut mid-answer",
       {200, R"({"results":{"productsResults":[{"productId":5}]}})", true},
       0,
       0,
       1,
       {},
       {}},
  };
  for (const auto& c : cases) {
    // The links are compared with the whole table, so rows left by the previous case have to go
    // first.
    ASSERT_TRUE(catalogue_.db->run(
        [](catalogue::Conn& conn) { return conn.exec("DELETE FROM integration_products"); }));
    shop_.set_interceptor([&](const Received& r) -> std::optional<Canned> {
      // Only the create request gets the case's answer. Requests that follow a successful link
      // reach the fake shop, which is why 777 and 12345 were added to it.
      if (r.method == "POST") return c.answer;
      // Earlier cases gave shop products this EAN: each case starts unfound.
      if (r.method == "GET") return Canned{200, R"({"results":[]})"};
      return std::nullopt;
    });
    const engine::SyncResult result = run(data({product(1)}, {{"addNewProducts", true}}));
    EXPECT_EQ(result.created, c.created) << c.name;
    EXPECT_EQ(result.mapped, c.mapped) << c.name;
    EXPECT_EQ(result.failed, c.failed) << c.name;
    std::vector<std::string> links;
    for (const auto& row : rows()) links.push_back(row.platform_product_id);
    EXPECT_EQ(links, c.links) << c.name;
    std::vector<std::string> errors;
    for (const auto& e : result.errors) errors.push_back(e.message);
    EXPECT_EQ(errors, c.errors) << c.name;
  }
}

TEST_F(IdoSellAdapterTest, FollowUpFailuresAreRecordedAndTheLinksStillStored) {
  engine::StandardProduct p = product(1);
  p.image_urls = {"https://img/1.jpg"};
  shop_.set_interceptor([](const Received& r) -> std::optional<Canned> {
    // Attributes go out as PUT on the same path that creates products with POST, so the method has
    // to be checked here or the creation itself would fail.
    if (r.method == "PUT" && r.path == "/products/products") return Canned{500, "attr down"};
    if (r.path == "/products/images") return Canned{403, "no"};
    if (r.path == "/products/stocks") return Canned{500, "stock down"};
    return std::nullopt;
  });
  const engine::SyncResult result = run(data({p}, {{"addNewProducts", true}}));
  // The product exists in the shop by now, so failed follow-ups do not make it a failed one.
  // Losing the link would be worse: the product would count as new again in the next run.
  EXPECT_EQ(result.created, 1);
  EXPECT_EQ(result.mapped, 1);
  EXPECT_EQ(result.failed, 0);
  // Two entries for three failures: attributes and images are recorded under the id "batch", while
  // the stock failure only reaches the process log.
  ASSERT_EQ(result.errors.size(), 2u);
  EXPECT_EQ(result.errors[0].wholesaler_product_id, "batch");
  EXPECT_EQ(result.errors[0].message, "Attributes update failed: API returned status 500");
  EXPECT_EQ(result.errors[1].message, "Images update failed: images API returned status 403");
  EXPECT_THAT(lines(), Contains(HasSubstr("IdoSellAdapter.processBatchCreate: Failed to update "
                                          "stocks: API returned status 500: stock down")));
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(IdoSellAdapterTest, AFailedSearchEndsTheCreatePhase) {
  // Every request fails, but the search comes first in the create phase, so it is the one that
  // gets reported.
  shop_.set_interceptor([](const Received&) { return std::optional<Canned>(Canned{500, "x"}); });
  const engine::SyncResult result = run(data({product(1)}, {{"addNewProducts", true}}));
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].wholesaler_product_id, "batch_create");
  EXPECT_EQ(result.errors[0].message,
            "Create processing failed: EAN search failed: search API returned status 500");
  // The failure concerns the phase and not a product, so it appears as an error without raising
  // the failed count.
  EXPECT_EQ(result.failed, 0);
}

TEST_F(IdoSellAdapterTest, MappingWritesUpdateFindOrInsert) {
  // A row the engine did not list (its price is empty) is found and reused.
  catalogue::IntegrationProduct unlisted = mapped(1, "old", std::string(), 0);
  shop_.add_product(501, {.ean = product(1).ean, .wholesale_price = 3, .stock = {{1, 1}}});
  shop_.add_product(502, {.ean = product(2).ean, .wholesale_price = 3, .stock = {{1, 1}}});
  engine::StandardProduct zero_price = product(2);
  zero_price.price = 0;
  // The row of product 1 is not handed over, so the adapter takes the product for new, finds it by
  // EAN and meets the old row only when it stores the link. Product 2 has no row at all and gets
  // one.
  const engine::SyncResult result = run(data({product(1), zero_price}));
  EXPECT_EQ(result.mapped, 2);
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  // The ids are compared only if the helper's copy has one. The row count above covers the other
  // case: a second row for product 1 would have made three.
  EXPECT_EQ(stored[0].id, unlisted.id == 0 ? stored[0].id : unlisted.id);
  EXPECT_EQ(stored[0].platform_product_id, "501");
  EXPECT_EQ(stored[0].price, "10.00");
  EXPECT_EQ(stored[1].platform_product_id, "502");
  // A price of 0 is stored as no price.
  EXPECT_EQ(stored[1].price, std::nullopt);
}

TEST_F(IdoSellAdapterTest, AnOversizedOrCutEditAnswerFailsItsBatch) {
  shop_.add_product(1001, {});
  const auto listed = std::vector{mapped(1, "1001", "10.00", 5)};
  engine::StandardProduct p = product(1);
  p.stock = 8;
  // The first answer is 17 MiB of spaces (17 shifted by 20 bits, 17,825,792 bytes), too large to
  // be accepted. The second breaks off before its end, so status 200 alone must not count as
  // success.
  const Canned answers[] = {{200, std::string(17u << 20, ' ')}, {200, "{\"results\":{}}", true}};
  for (const Canned& answer : answers) {
    shop_.set_interceptor([&](const Received& r) -> std::optional<Canned> {
      if (r.method == "PUT") return answer;
      return std::nullopt;
    });
    const engine::SyncResult result = run(data({p}, json::object(), listed));
    EXPECT_EQ(result.failed, 1);
    ASSERT_EQ(result.errors.size(), 1u);
    // Only the start is compared, because the text after it depends on the address and the kind of
    // failure.
    EXPECT_THAT(result.errors[0].message, ::testing::StartsWith("API request failed: Put \""));
    // The row keeps its 5, so the second answer is tested from the same starting point as the
    // first.
    EXPECT_EQ(rows()[0].quantity, 5);
  }
}

TEST_F(IdoSellAdapterTest, ABadChunkSizeIsLoggedOnceAndTheDefaultUsed) {
  (void)run(data({product(1)}, {{"chunkSize", 0}}));
  // The line is counted rather than just looked for, so that a repeat elsewhere in the run would
  // show up.
  const auto log = lines();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "IdoSellAdapter: chunkSize below 1 in config, using the default 100"),
            1);
}

TEST_F(IdoSellAdapterTest, AWrongKeyIsRefusedAndNeverLogged) {
  auto d = data({product(1)}, {{"addNewProducts", true}});
  // The domain stays right and only the key is wrong, so the request reaches the shop and is
  // refused there instead of failing on a setting.
  d.platform.config = json{{"domain", shop_.domain()}, {"token", "wrong-secret-key"}}.dump();
  const engine::SyncResult result = run(std::move(d));
  // A refused key does not make the sync call itself fail: it shows as the error of the create
  // phase, with the status but without the key.
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].message,
            "Create processing failed: EAN search failed: search API returned status 401");
  // Goes through all lines of the process log, since the key could slip into a detail line as
  // easily as into an error.
  for (const auto& line : lines()) EXPECT_THAT(line, Not(HasSubstr("wrong-secret-key")));
}

}  // namespace
}  // namespace kestrova::shops
