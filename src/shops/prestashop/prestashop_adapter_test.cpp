#include "shops/prestashop/prestashop_adapter.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/test_catalogue.h"
#include "shops/prestashop/product_document.h"
#include "shops/prestashop/test_webservice.h"

namespace kestrova::shops {
namespace {

using prestashop::testing::Canned;
using prestashop::testing::FakeWebservice;
using prestashop::testing::Received;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

engine::StandardProduct product(std::string id, std::string sku, std::string ean, std::int64_t stock = 0) {
  engine::StandardProduct p;
  p.WholesalerProductID = std::move(id);
  p.SKU = std::move(sku);
  p.EAN = std::move(ean);
  p.Name = "Product " + p.WholesalerProductID;
  p.Price = 9.5;
  p.Stock = stock;
  p.Width = 1;
  p.Height = 2;
  p.Depth = 3;
  return p;
}

engine::UpdateAttributesProduct attributes(std::int64_t id, std::vector<std::string> images = {}) {
  engine::UpdateAttributesProduct record;
  record.ProductID = id;
  record.ImageURLs = std::move(images);
  return record;
}

class PrestaShopAdapterTest : public ::testing::Test {
 protected:
  engine::IntegrationSyncData sync_data(std::vector<engine::StandardProduct> products,
                                        const nlohmann::json& integration_config = nlohmann::json::object()) {
    engine::IntegrationSyncData data;
    data.Platform.type = "prestashop";
    data.Platform.config = shop_.settings().dump();
    data.Integration.config = integration_config.dump();
    data.StandardProducts = std::move(products);
    return data;
  }

  engine::SyncResult sync(std::vector<engine::StandardProduct> products,
                          const engine::StopTest& stop = nullptr,
                          const nlohmann::json& integration_config = nlohmann::json::object()) {
    auto result = adapter_.SyncProducts(sync_data(std::move(products), integration_config), *catalogue_.db, stop);
    if (!result) ADD_FAILURE() << result.error().message();
    if (!result || !result->has_value()) return {};
    return **result;
  }

  std::vector<std::string> log_lines() const { return sink_->messages(); }

  FakeWebservice shop_;
  catalogue::TempCatalogue catalogue_;
  std::shared_ptr<common::MemorySink> sink_ = std::make_shared<common::MemorySink>();
  common::ProcessLog log_{{sink_}};
  PrestaShopAdapter adapter_{"", log_};
};

std::string stock_document(int product, int warehouse, int quantity) {
  return prestashop::stock_movement_document(product, warehouse, quantity);
}

TEST_F(PrestaShopAdapterTest, SyncPaths) {
  struct Case {
    std::string name;
    std::function<void(FakeWebservice&)> arrange;
    std::vector<engine::StandardProduct> products;
    int created, updated, failed;
    std::vector<std::string> platform_ids;
    std::vector<std::string> requests;
    std::vector<std::string> log_lines;      // each must be written
    std::vector<std::string> errors = {};    // "<wholesaler id>: <message>"
    std::string stock_body = {};             // the stock movement sent, if any
  };
  const auto fail_ean_search = [](FakeWebservice& shop) {
    shop.add_product(8, "S2", "");
    shop.set_interceptor([](const Received& r) -> std::optional<Canned> {
      if (r.target.find("filter[ean13]") != std::string::npos) return Canned{500, "boom"};
      return std::nullopt;
    });
  };
  const Case cases[] = {
      {"found by EAN",
       [](FakeWebservice& shop) { shop.add_product(7, "other", "E1"); },
       {product("W1", "S1", "E1", 4)}, 0, 1, 0, {"7"},
       {"GET /api/products?filter[ean13]=E1", "PUT /api/products/7"},
       {"✅ Found existing product by EAN E1 (ID: 7)", "✅ Updated product W1 (ID: 7)"}},
      {"found by reference after an EAN failure", fail_ean_search,
       {product("W2", "S2", "E2")}, 0, 1, 0, {"8"},
       {"GET /api/products?filter[ean13]=E2", "GET /api/products?filter[reference]=S2",
        "PUT /api/products/8"},
       {"⚠️  Search by EAN failed for W2: search failed: API returned status 500: boom, trying by SKU",
        "✅ Found existing product by SKU S2 (ID: 8)", "✅ Updated product W2 (ID: 8)"}},
      {"created with stock 5 into the first warehouse",
       [](FakeWebservice& shop) { shop.set_warehouses({4, 2}); },
       {product("W3", "S3", "E3", 5)}, 1, 0, 0, {"100"},
       {"GET /api/products?filter[ean13]=E3", "GET /api/products?filter[reference]=S3",
        "POST /api/products", "GET /api/warehouses", "POST /api/stock_movements"},
       {"⚠️  Search by SKU failed for W3: product not found",
        "📤 Sending CREATE request for product: W3 (SKU: S3, EAN: E3)",
        "🔍 Parsed XML - Product ID: 100", "📦 Found 2 warehouses in PrestaShop: [4 2]",
        "📦 Using warehouse ID: 4 (found 2 available warehouses)",
        "📤 Sending stock_movements: product_id=100, warehouse_id=4, quantity=5",
        "✅ Stock response (201): Success", "✅ Created product W3 (ID: 100, Name: Product W3)"},
       {}, stock_document(100, 4, 5)},
      {"created with stock 0, no SKU: no movement and no warning",
       [](FakeWebservice&) {},
       {product("W4", "", "E4")}, 1, 0, 0, {"100"},
       {"GET /api/products?filter[ean13]=E4", "POST /api/products"},
       {"✅ Created product W4 (ID: 100, Name: Product W4)"}},
      {"created with stock but no warehouse listed",
       [](FakeWebservice&) {},
       {product("W5", "", "", 2)}, 1, 0, 0, {"100"},
       {"POST /api/products", "GET /api/warehouses", "POST /api/stock_movements"},
       {"⚠️  Could not fetch warehouses, using default ID: 1 (no warehouses listed)"},
       {}, stock_document(100, 1, 2)},
      {"stock movement refused: only logged",
       [](FakeWebservice& shop) {
         shop.set_interceptor([](const Received& r) -> std::optional<Canned> {
           if (r.target == "/api/warehouses") return Canned{503, "maintenance"};
           if (r.target == "/api/stock_movements") return Canned{400, std::string(300, 'x')};
           return std::nullopt;
         });
       },
       {product("W6", "", "", 2)}, 1, 0, 0, {"100"},
       {"POST /api/products", "GET /api/warehouses", "POST /api/stock_movements"},
       {"⚠️  Could not fetch warehouses, using default ID: 1 (failed to fetch warehouses: API "
        "returned status 503: maintenance)",
        "⚠️  Stock response (400): " + std::string(200, 'x')},
       {}, stock_document(100, 1, 2)},
      {"create answer without id",
       [](FakeWebservice& shop) {
         shop.set_interceptor([](const Received& r) -> std::optional<Canned> {
           if (r.line() == "POST /api/products") return Canned{201, "<prestashop><product><reference>S7</reference></product></prestashop>"};
           return std::nullopt;
         });
       },
       {product("W7", "S7", "", 5)}, 1, 0, 0, {"unknown"},
       {"GET /api/products?filter[reference]=S7", "POST /api/products"},
       {"❌ CREATE succeeded but got invalid Product ID: 0"}},
      {"a failing product is counted and the run goes on",
       [](FakeWebservice& shop) {
         shop.add_product(9, "S9", "");
         shop.set_interceptor([](const Received& r) -> std::optional<Canned> {
           if (r.line() == "PUT /api/products/9") return Canned{500, "<error/>"};
           return std::nullopt;
         });
       },
       {product("W8", "S9", ""), product("W9", "S10", "")}, 1, 0, 1, {"100"},
       {"GET /api/products?filter[reference]=S9", "PUT /api/products/9",
        "GET /api/products?filter[reference]=S10", "POST /api/products"},
       {"❌ Failed to sync product W8: update failed: API returned status 500: <error/>",
        "✅ PrestaShopAdapter.SyncProducts: Sync completed - Created: 1, Updated: 0, Failed: 1"},
       {"W8: Sync failed: update failed: API returned status 500: <error/>"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWebservice shop;
    c.arrange(shop);
    auto sink = std::make_shared<common::MemorySink>();
    common::ProcessLog log({sink});
    PrestaShopAdapter adapter("", log);
    engine::IntegrationSyncData data;
    data.Platform.config = shop.settings().dump();
    data.StandardProducts = c.products;

    auto synced = adapter.SyncProducts(data, *catalogue_.db, nullptr);
    ASSERT_TRUE(synced) << synced.error().message();
    ASSERT_TRUE(synced->has_value());
    const engine::SyncResult& result = **synced;

    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.Created, c.created);
    EXPECT_EQ(result.Updated, c.updated);
    EXPECT_EQ(result.Failed, c.failed);
    EXPECT_EQ(result.Mapped, 0);
    std::vector<std::string> ids;
    for (const auto& info : result.Products) ids.push_back(info.PlatformProductID);
    EXPECT_EQ(ids, c.platform_ids);
    std::vector<std::string> errors;
    for (const auto& error : result.Errors) errors.push_back(error.WholesalerProductID + ": " + error.Message);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(shop.request_lines(), c.requests);
    const auto lines = sink->messages();
    for (const auto& line : c.log_lines) EXPECT_THAT(lines, Contains(line));
    // A product the shop merely lacks is looked for by reference without a warning.
    const bool ean_warning_expected = std::any_of(c.log_lines.begin(), c.log_lines.end(), [](const std::string& line) {
      return line.find("Search by EAN failed") != std::string::npos;
    });
    if (!ean_warning_expected) {
      EXPECT_THAT(lines, Not(Contains(HasSubstr("Search by EAN failed"))));
    }

    std::string stock_body;
    for (const auto& request : shop.requests()) {
      if (request.target == "/api/stock_movements") {
        stock_body = request.body;
        EXPECT_EQ(request.header("Content-Type"), "application/xml");
        EXPECT_THAT(request.header("Accept"), Not(HasSubstr("application/")));
      }
      if (request.method == "PUT" || request.method == "POST") {
        EXPECT_EQ(request.header("Content-Type"), "application/xml") << request.line();
      }
      if (request.line() == "POST /api/products" || request.method == "PUT") {
        EXPECT_EQ(request.header("Accept"), "application/xml");
      }
    }
    EXPECT_EQ(stock_body, c.stock_body);
  }
}

TEST_F(PrestaShopAdapterTest, UpdateAndCreateSendTheProductDocument) {
  shop_.add_product(7, "S1", "E1");
  const auto result = sync({product("W1", "S1", "E1"), product("W2", "S2", "E2")});
  ASSERT_EQ(result.Products.size(), 2u);
  const engine::ProductSyncInfo& updated = result.Products[0];
  EXPECT_EQ(updated.WholesalerProductID, "W1");
  EXPECT_EQ(updated.PlatformProductID, "7");
  EXPECT_EQ(updated.Price, 9.5);
  EXPECT_EQ(updated.EAN, "E1");
  EXPECT_EQ(updated.Depth, 3);

  const auto requests = shop_.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_THAT(requests[1].body, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<prestashop>\n  "
                                           "<product>\n    <id>7</id>\n    <reference>S1</reference>\n"));
  EXPECT_THAT(requests[4].body, AllOf(StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<prestashop>\n  "
                                                 "<product>\n    <reference>S2</reference>\n"),
                                      HasSubstr("    <price>9.50</price>\n"),
                                      HasSubstr("      <category><id>2</id></category>\n")));
}

TEST_F(PrestaShopAdapterTest, StopsBetweenChunks) {
  std::vector<engine::StandardProduct> products;
  for (int i = 0; i < 25; ++i) products.push_back(product(fmt::format("W{}", i), "", ""));
  std::atomic<int> asked{0};
  const engine::StopTest stop_after_first_chunk = [&asked] { return asked++ >= 1; };

  // The integration's chunkSize overrides the platform's.
  engine::IntegrationSyncData data = sync_data(products, {{"chunkSize", 10}});
  nlohmann::json platform = shop_.settings();
  platform["chunkSize"] = 3;
  data.Platform.config = platform.dump();
  auto synced = adapter_.SyncProducts(data, *catalogue_.db, stop_after_first_chunk);

  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ((*synced)->Created, 10);
  EXPECT_EQ(shop_.request_count(), 10u);
  EXPECT_THAT(log_lines(), Contains("PrestaShopAdapter: Stop signal received after 10 products"));
  EXPECT_EQ(log_lines().back(),
            "✅ PrestaShopAdapter.SyncProducts: Sync completed - Created: 10, Updated: 0, Failed: 0");

  // A stop before anything ran: nothing is sent.
  const auto none = sync(products, [] { return true; });
  EXPECT_EQ(none.Created, 0);
  EXPECT_EQ(shop_.request_count(), 10u);
  EXPECT_THAT(log_lines(), Contains("PrestaShopAdapter: Stop signal received after 0 products"));
}

TEST_F(PrestaShopAdapterTest, BadCreateAnswersFailOnlyTheirProduct) {
  struct Case {
    std::string name;
    Canned answer;
    std::string want;  // the product's outcome: its platform id, or the start of its error
  };
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<product>";
  const std::string huge = "<prestashop><product><id>55</id><description>" + std::string(8 << 20, 'h') +
                           "</description></product></prestashop>";
  const Case cases[] = {
      {"not XML", {201, "<html><body>Fatal error"}, "Sync failed: parse response failed: XML syntax error"},
      {"JSON", {201, R"({"product":{"id":5}})"}, "Sync failed: parse response failed: XML syntax error"},
      {"empty", {201, ""}, "Sync failed: parse response failed: XML syntax error at offset 0: No document element found"},
      {"id nested one level deeper", {201, "<prestashop><product><product><id>5</id></product></product></prestashop>"}, "unknown"},
      {"id under another root", {201, "<answer><product><id>6</id></product></answer>"}, "6"},
      {"deep nesting", {201, "<prestashop>" + deep}, "Sync failed: parse response failed: XML syntax error"},
      {"id not a number", {201, "<prestashop><product><id>12abc</id></product></prestashop>"},
       "Sync failed: parse response failed: invalid id \"12abc\""},
      {"negative id", {201, "<prestashop><product><id>-3</id></product></prestashop>"}, "unknown"},
      {"huge answer", {201, huge}, "55"},
      {"refused", {422, "<prestashop><errors/></prestashop>"},
       "Sync failed: create failed: API returned status 422: <prestashop><errors/></prestashop>"},
      {"connection cut", {.status = 201, .cut = true}, "Sync failed: create failed: Post \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_ = std::make_shared<common::MemorySink>();
    common::ProcessLog log({sink_});
    PrestaShopAdapter adapter("", log);
    int posts = 0;
    shop_.set_interceptor([&](const Received& r) -> std::optional<Canned> {
      if (r.line() == "POST /api/products" && posts++ == 0) return c.answer;
      return std::nullopt;
    });
    auto synced = adapter.SyncProducts(sync_data({product("BAD", "", ""), product("GOOD", "", "")}),
                                       *catalogue_.db, nullptr);
    ASSERT_TRUE(synced);
    const engine::SyncResult& result = **synced;

    // The product after the bad answer is still created.
    ASSERT_FALSE(result.Products.empty());
    EXPECT_EQ(result.Products.back().WholesalerProductID, "GOOD");
    if (c.want.starts_with("Sync failed")) {
      EXPECT_EQ(result.Failed, 1);
      ASSERT_EQ(result.Errors.size(), 1u);
      EXPECT_EQ(result.Errors[0].WholesalerProductID, "BAD");
      EXPECT_THAT(result.Errors[0].Message, StartsWith(c.want));
      EXPECT_LT(result.Errors[0].Message.size(), 300u);
    } else {
      EXPECT_EQ(result.Failed, 0);
      EXPECT_EQ(result.Products.front().PlatformProductID, c.want);
    }
    for (const auto& line : sink_->messages()) {
      if (line.starts_with("📥 CREATE Response")) {
        EXPECT_LE(line.size(), 600u);
      }
    }
  }
}

TEST_F(PrestaShopAdapterTest, UpdatesAttributesAndPictures) {
  shop_.add_product(7, "", "");
  shop_.add_product(9, "", "");
  shop_.set_interceptor([](const Received& r) -> std::optional<Canned> {
    if (r.body.find("broken.jpg") != std::string::npos) return Canned{500, "no picture"};
    return std::nullopt;
  });
  std::vector<engine::UpdateAttributesProduct> records = {
      attributes(7, {"http://img/1.jpg", "http://img/2.jpg"}), attributes(404, {"http://img/never.jpg"}),
      attributes(9, {"http://img/broken.jpg"})};
  records[0].EAN = "E7";
  records[0].Height = 2;
  records[0].Depth = 3;
  records[0].Weight = 1.5;
  records[0].Manufacturer = "Bosch & Co";

  const auto status = adapter_.UpdateProductsAttributes(shop_.settings(), records);

  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "completed with 1 errors");
  std::vector<std::string> sent;
  for (const auto& request : shop_.requests()) {
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json");
    sent.push_back(request.line() + " " + request.body);
  }
  EXPECT_THAT(sent, ElementsAre(
      R"(PUT /api/products/7 {"product":{"depth":3,"ean13":"E7","height":2,"id":7,"manufacturer_name":"Bosch \u0026 Co","weight":1.5,"width":0}})",
      R"(POST /api/images/products {"image":{"product_id":7,"url":"http://img/1.jpg"}})",
      R"(POST /api/images/products {"image":{"product_id":7,"url":"http://img/2.jpg"}})",
      R"(PUT /api/products/404 {"product":{"depth":0,"ean13":"","height":0,"id":404,"weight":0,"width":0}})",
      R"(PUT /api/products/9 {"product":{"depth":0,"ean13":"","height":0,"id":9,"weight":0,"width":0}})",
      R"(POST /api/images/products {"image":{"product_id":9,"url":"http://img/broken.jpg"}})"));
  EXPECT_THAT(log_lines(), ElementsAre(
      "📝 PrestaShopAdapter.UpdateProductsAttributes: Updating 3 products",
      "✅ Updated attributes for product 7",
      "❌ Failed to update attributes for product 404: API returned status 404: <prestashop><errors>"
      "<error><message>no such product</message></error></errors></prestashop>",
      "⚠️  Failed to upload image for product 9: API returned status 500: no picture",
      "✅ Updated attributes for product 9",
      "✅ PrestaShopAdapter.UpdateProductsAttributes: Completed - Success: 2, Errors: 1"));
}

TEST_F(PrestaShopAdapterTest, SearchesByEanInJsonAnswers) {
  shop_.set_json_searches(true);
  shop_.add_product(7, "", "E1");
  shop_.add_product(8, "", "E1");
  shop_.set_interceptor([](const Received& r) -> std::optional<Canned> {
    if (r.target.ends_with("=E3")) return Canned{500, "down"};
    if (r.target.ends_with("=E4")) return Canned{200, "<prestashop><products/></prestashop>"};
    if (r.target.ends_with("=E5")) {
      return Canned{200, R"({"products":[{"id":12.0,"stocks":[{"quantity":1},3]},"x",{"id":"A7"},{}]})"};
    }
    return std::nullopt;
  });

  auto found = adapter_.SearchProductsByEan(shop_.settings(), {"E1", "E2", "E3", "E4", "E5"});

  ASSERT_TRUE(found) << found.error().message();
  ASSERT_THAT(*found, ElementsAre(::testing::Key("E1"), ::testing::Key("E5")));
  const auto& e1 = found->at("E1");
  ASSERT_EQ(e1.size(), 2u);
  EXPECT_EQ(e1[0].ProductID, "7");
  EXPECT_EQ(e1[1].ProductID, "8");
  EXPECT_THAT(e1[0].Quantities, ElementsAre(nlohmann::json{{"id_warehouse", 4}, {"quantity", 3}}));
  EXPECT_THAT(e1[0].Prices, IsEmpty());
  const auto& e5 = found->at("E5");
  ASSERT_EQ(e5.size(), 3u);
  EXPECT_EQ(e5[0].ProductID, "12");
  EXPECT_THAT(e5[0].Quantities, ElementsAre(nlohmann::json{{"quantity", 1}}));
  EXPECT_EQ(e5[1].ProductID, "A7");
  EXPECT_EQ(e5[2].ProductID, "<nil>");
  EXPECT_THAT(log_lines(), ElementsAre(
      "🔍 PrestaShopAdapter.SearchProductsByEan: Searching for 5 EANs",
      "⚠️  Search error for EAN E3: API returned status 500: down",
      "✅ PrestaShopAdapter.SearchProductsByEan: Found 2 EANs with results"));
}

TEST_F(PrestaShopAdapterTest, MissingSettingsFailBeforeAnyRequest) {
  struct Case {
    nlohmann::json settings;
    std::string want;
  };
  const Case cases[] = {
      {{{"apiKey", "K"}}, "missing or invalid 'baseUrl' in config"},
      {{{"baseUrl", 7}, {"apiKey", "K"}}, "missing or invalid 'baseUrl' in config"},
      {{{"baseUrl", shop_.base_url()}}, "missing or invalid 'apiKey' in config"},
      {{{"baseUrl", shop_.base_url()}, {"apiKey", ""}}, "missing or invalid 'apiKey' in config"},
  };
  for (const auto& c : cases) {
    engine::IntegrationSyncData data;
    data.Platform.config = c.settings.dump();
    data.StandardProducts = {product("W1", "S1", "E1")};
    auto synced = adapter_.SyncProducts(data, *catalogue_.db, nullptr);
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().message(), c.want);
    auto found = adapter_.SearchProductsByEan(c.settings, {"E1"});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), c.want);
    auto updated = adapter_.UpdateProductsAttributes(c.settings, {attributes(1)});
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message(), c.want);
  }
  EXPECT_THAT(shop_.requests(), IsEmpty());

  // The key lives in the integration's config here.
  engine::IntegrationSyncData data = sync_data({});
  data.Platform.config = nlohmann::json{{"baseUrl", shop_.base_url()}}.dump();
  data.Integration.config = nlohmann::json{{"apiKey", FakeWebservice::kKey}}.dump();
  EXPECT_TRUE(adapter_.SyncProducts(data, *catalogue_.db, nullptr));
}

TEST_F(PrestaShopAdapterTest, TheKeyNeverReachesTheLog) {
  shop_.set_interceptor([](const Received& r) -> std::optional<Canned> {
    if (r.method == "POST") return Canned{.status = 201, .cut = true};
    return Canned{500, "failure"};
  });
  sync({product("W1", "S1", "E1", 5)});
  ASSERT_FALSE(adapter_.UpdateProductsAttributes(shop_.settings(), {attributes(1)}));
  ASSERT_TRUE(adapter_.SearchProductsByEan(shop_.settings(), {"E1"}));
  ASSERT_FALSE(log_lines().empty());
  EXPECT_THAT(log_lines(), Not(Contains(HasSubstr(FakeWebservice::kKey))));
}

}  // namespace
}  // namespace kestrova::shops
