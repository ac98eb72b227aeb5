#include "sources/aw_narzedzia_json/aw_narzedzia_json_adapter.h"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sources/testing/fake_aw_api.h"
#include "sources/testing/staging_catalogue.h"
#include "support/free_port.h"

namespace kestrova::sources {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeAwApi;
using ::testing::Field;
using ::testing::HasSubstr;
using testing::inventory_json;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::page_body;
using testing::pages;
using testing::price_json;
using testing::product_json;
using testing::Reply;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using Json = nlohmann::json;

constexpr char kToken[] = "secret-token";

struct AwNarzedziaJsonAdapterTest : ::testing::Test {
  engine::FetchSettings settings(std::int32_t wholesaler_id, engine::StopTest stop = {}) {
    return {.config = {{"token", kToken}},
            .catalogue_db = catalogue.db.get(),
            .wholesaler_id = wholesaler_id,
            .is_stopped = std::move(stop)};
  }
  void serve(const std::string& collection, std::vector<Reply> replies,
             const std::string& token = kToken) {
    api.set(token, collection, pages(std::move(replies)));
  }
  std::map<std::string, catalogue::Product> rows_by_id(std::int32_t wholesaler_id) {
    std::map<std::string, catalogue::Product> out;
    for (auto& row : catalogue.products(wholesaler_id)) out[row.wholesaler_product_id] = row;
    return out;
  }
  bool logged(const std::string& line) const {
    const auto lines = sink->messages();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::shared_ptr<common::MemorySink> sink = std::make_shared<common::MemorySink>();
  common::ProcessLog log{{sink}};
  FakeAwApi api;
  AwNarzedziaJsonAdapter adapter{api.base_url(), {}, log};
  testing::StagingCatalogue catalogue;
  std::int32_t wholesaler = catalogue.add_wholesaler("AW JSON", "aw_narzedzia_json");
};

TEST_F(AwNarzedziaJsonAdapterTest, FullThenIncrementalFetchStagesAndReturnsTheCatalogue) {
  serve(
      "products",
      {{.body = page_body(
            Json::array({product_json(
                "A", "Drill",
                {{"brand", "Bosch"},
                 {"countryOfOrigin", "DE"},
                 {"description", "<p>d</p>"},
                 {"barcode", "590"},
                 {"weight", 1.5},
                 {"images", {"http://i/1.jpg", "http://i/2.jpg", "http://i/3.jpg"}},
                 {"dimensions", {{"unit", "mm"}, {"width", 10}, {"height", 20}, {"depth", 30}}}})}),
            true, 1, 2)},
       {.body = page_body(Json::array({product_json("B")}), false, 2, 2)}});
  serve("prices", {{.body = page_body(Json::array({price_json("A", 99.5, "EUR")}), false)}});
  serve("inventories", {{.body = page_body(Json::array({inventory_json("A", 7)}), false)}});

  const auto first = adapter.fetch_products(settings(wholesaler));
  ASSERT_TRUE(first) << first.error().message();

  const auto asked = api.received();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_THAT(api.pages_asked(kToken),
              ElementsAre("products:1", "products:2", "prices:1", "inventories:1"));
  for (const auto& r : asked) {
    EXPECT_EQ(r.limit, "250");
    EXPECT_EQ(r.updated_after, std::nullopt) << "the first fetch is full";
    EXPECT_EQ(r.token, kToken);
    EXPECT_EQ(r.content_type, "application/json");
  }
  EXPECT_TRUE(
      logged("AwNarzedziaJsonAdapter: ▶ Starting fetch - All Products + Prices + Inventories [Full "
             "Sync]"));
  EXPECT_TRUE(logged("AwNarzedziaJsonAdapter:   Page 1/2 - 1 items (total: 1, DB saved: true)"));
  EXPECT_TRUE(logged("AwNarzedziaJsonAdapter:   Page 2/2 - 1 items (total: 2, DB saved: true)"));
  EXPECT_TRUE(logged("AwNarzedziaJsonAdapter: ✓ Fetched 2 products"));
  EXPECT_TRUE(logged("AwNarzedziaJsonAdapter: ✓ Fetched prices for 1 items"));
  EXPECT_TRUE(logged("AwNarzedziaJsonAdapter: ✓ Fetched inventory for 1 items"));
  EXPECT_TRUE(logged("AwNarzedziaJsonAdapter: ✓ Loaded 2 products from database"));
  EXPECT_TRUE(
      logged("AwNarzedziaJsonAdapter: ✓ Successfully fetched 2 total products from database"));

  auto rows = rows_by_id(wholesaler);
  ASSERT_EQ(rows.size(), 2u);
  const auto& a = rows["A"];
  EXPECT_EQ(a.name, "Drill");
  EXPECT_EQ(a.sku, "MPN-A");
  EXPECT_EQ(a.description, "<p>d</p>");
  EXPECT_EQ(a.manufacturer, "Bosch");
  EXPECT_EQ(a.ean, "590");
  EXPECT_EQ(a.weight, 1.5);
  EXPECT_EQ(a.width, 10) << "the unit is not applied";
  EXPECT_EQ(a.height, 20);
  EXPECT_EQ(a.depth, 30);
  EXPECT_EQ(a.image_urls, "http://i/1.jpg http://i/2.jpg http://i/3.jpg");
  EXPECT_EQ(a.attributes, R"({"brand":"Bosch","country_of_origin":"DE"})");
  EXPECT_EQ(a.price, 99.5);
  EXPECT_EQ(a.currency, "EUR");
  EXPECT_EQ(a.stock, 7);
  EXPECT_EQ(rows["B"].price, 0);
  EXPECT_EQ(rows["B"].currency, "PLN");
  EXPECT_EQ(rows["B"].stock, 0);
  EXPECT_EQ(rows["B"].attributes, std::nullopt);
  const auto stamp = catalogue.last_processed(wholesaler);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(a.updated_at, stamp);

  ASSERT_EQ(first->size(), 2u);
  for (const auto& p : *first) {
    EXPECT_EQ(p.db_product_id, rows[p.wholesaler_product_id].id);
    if (p.wholesaler_product_id != "A") continue;
    EXPECT_EQ(p.price, 99.5);
    EXPECT_EQ(p.stock, 7);
    EXPECT_THAT(p.image_urls, ElementsAre("http://i/1.jpg", "http://i/2.jpg", "http://i/3.jpg"));
    EXPECT_EQ(p.attributes, Json({{"brand", "Bosch"}, {"country_of_origin", "DE"}}));
    EXPECT_EQ(p.manufacturer, "Bosch");
  }

  // The next fetch asks for changes since 24 hours before the stamp and only
  // replaces what the products page carries.
  serve("products", {{.body = page_body(Json::array({product_json("A", "Drill v2")}), false)}});
  serve("prices", {});
  serve("inventories", {});
  const auto second = adapter.fetch_products(settings(wholesaler));
  ASSERT_TRUE(second);
  const std::string since =
      common::format_api_time({.instant = stamp->instant - std::chrono::hours(24)});
  const auto again = api.received();
  ASSERT_EQ(again.size(), 7u);
  for (std::size_t i = 4; i < again.size(); ++i) EXPECT_EQ(again[i].updated_after, since);
  EXPECT_TRUE(logged(
      fmt::format("AwNarzedziaJsonAdapter: ▶ Starting fetch - All Products + Prices + Inventories "
                  "[Incremental Sync (updatedAfter: {})]",
                  since)));
  const auto changed = rows_by_id(wholesaler)["A"];
  EXPECT_EQ(changed.id, a.id);
  EXPECT_EQ(changed.created_at, a.created_at);
  EXPECT_EQ(changed.name, "Drill v2");
  EXPECT_EQ(changed.price, 99.5);
  EXPECT_EQ(changed.currency, "EUR");
  EXPECT_EQ(changed.stock, 7);
  EXPECT_EQ(changed.attributes, std::nullopt);
  EXPECT_NE(changed.updated_at, a.updated_at);
  EXPECT_EQ(changed.updated_at, catalogue.last_processed(wholesaler));
  EXPECT_EQ(second->size(), 2u) << "B stays staged";
}

TEST_F(AwNarzedziaJsonAdapterTest, SinceTextIsTheStampLessADayInUtc) {
  struct Case {
    std::string stamp;
    std::string since;
  };
  for (const Case& c : {Case{"2025-03-02 08:30:00+00:00", "2025-03-01T08:30:00Z"},
                        Case{"2025-03-02 10:30:00+02:00", "2025-03-01T08:30:00Z"},
                        Case{"2025-03-01 00:10:00.75-05:00", "2025-02-28T05:10:00Z"}}) {
    const auto stamp = common::parse_catalogue_time(c.stamp);
    ASSERT_TRUE(stamp);
    const auto id = catalogue.add_wholesaler("w " + c.stamp, "aw_narzedzia_json", *stamp);
    ASSERT_TRUE(adapter.fetch_products(settings(id)));
    EXPECT_EQ(api.received().back().updated_after, c.since) << c.stamp;
  }
}

TEST_F(AwNarzedziaJsonAdapterTest, HasNextPageAloneSteersTheWalk) {
  serve("products", {{.body = page_body(Json::array({product_json("A")}), false, 1, 9)}});
  serve("prices", {{.body = page_body(Json::array(), true, 1, 1)},
                   {.body = page_body(Json::array({price_json("A", 3)}), false, 2, 1)}});
  serve("inventories", {{.body = R"({"data":[{"productId":"A","inventory":{"quantity":2}}]})"}});
  ASSERT_TRUE(adapter.fetch_products(settings(wholesaler)));
  EXPECT_THAT(api.pages_asked(kToken),
              ElementsAre("products:1", "prices:1", "prices:2", "inventories:1"))
      << "totalPages is not followed; an empty page with a next page is; no meta ends";
  EXPECT_TRUE(logged("AwNarzedziaJsonAdapter:   Page 1/9 - 1 items (total: 1, DB saved: true)"));
  EXPECT_TRUE(logged("AwNarzedziaJsonAdapter:   Page 1/0 - 1 items (total: 1)"));
  EXPECT_EQ(rows_by_id(wholesaler)["A"].price, 3);
}

TEST_F(AwNarzedziaJsonAdapterTest, BaseUrlIsUsedAsGiven) {
  AwNarzedziaJsonAdapter prefixed{api.base_url() + "/api/v2", {}, log};
  ASSERT_TRUE(prefixed.fetch_products(settings(wholesaler)));
  EXPECT_EQ(api.received().front().path, "/api/v2/v2/products");
}

TEST_F(AwNarzedziaJsonAdapterTest, StopBeforeTheFirstPageAsksNothingAndReturnsWhatIsStaged) {
  serve("products", {{.body = page_body(Json::array({product_json("A")}), false)}});
  ASSERT_TRUE(adapter.fetch_products(settings(wholesaler)));
  const auto before = api.received().size();

  const auto stopped = adapter.fetch_products(settings(wholesaler, [] { return true; }));

  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(api.received().size(), before);
  ASSERT_EQ(stopped->size(), 1u);
  EXPECT_EQ(stopped->front().wholesaler_product_id, "A");
  for (const char* collection : {"products", "prices", "inventories"}) {
    EXPECT_TRUE(logged(fmt::format(
        "AwNarzedziaJsonAdapter: ⚠ Stop signal received, interrupting {} fetch at page 1",
        collection)));
  }
  EXPECT_TRUE(logged("AwNarzedziaJsonAdapter: ✓ Fetched 0 products"));
}

TEST_F(AwNarzedziaJsonAdapterTest, AnEndlessWalkStopsAtThePageBoundaryAfterTheStopRequest) {
  api.set(kToken, "products", [](int page) {
    return Reply{.body =
                     page_body(Json::array({product_json(std::to_string(page))}), true, page, 0)};
  });
  // Raised once three pages are staged: the fourth page is never asked for.
  const auto stopped = adapter.fetch_products(
      settings(wholesaler, [&] { return catalogue.products(wholesaler).size() >= 3; }));
  ASSERT_TRUE(stopped);
  EXPECT_THAT(api.pages_asked(kToken), ElementsAre("products:1", "products:2", "products:3"));
  EXPECT_TRUE(logged(
      "AwNarzedziaJsonAdapter: ⚠ Stop signal received, interrupting products fetch at page 4"));
  EXPECT_EQ(stopped->size(), 3u);
}

TEST_F(AwNarzedziaJsonAdapterTest, AStopDuringAPageTheApiHoldsEndsTheWalksAsAtAPageBoundary) {
  serve("products", {{.body = page_body(Json::array({product_json("A")}), false)}});
  ASSERT_TRUE(adapter.fetch_products(settings(wholesaler)));
  serve("products",
        {{.body = page_body(Json::array({product_json("B")}), true)}, {.body = "", .held = true}});
  const auto before = api.received().size();

  // Raised once the API holds the second page unanswered.
  const auto started = std::chrono::steady_clock::now();
  const auto stopped = adapter.fetch_products(
      settings(wholesaler, [&] { return api.received().size() >= before + 2; }));
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(api.received().size(), before + 2) << "prices and inventories are not asked for";
  EXPECT_EQ(stopped->size(), 2u) << "the staged catalogue is returned";
  for (const auto& [collection, page] :
       {std::pair{"products", 2}, {"prices", 1}, {"inventories", 1}}) {
    EXPECT_TRUE(logged(fmt::format(
        "AwNarzedziaJsonAdapter: ⚠ Stop signal received, interrupting {} fetch at page {}",
        collection, page)));
  }
  // A stop is not a failure of the page.
  for (const auto& line : sink->messages()) {
    EXPECT_THAT(line, AllOf(Not(HasSubstr("Failed")), Not(HasSubstr("failed"))));
  }
}

TEST_F(AwNarzedziaJsonAdapterTest, ProductsFailureFailsTheFetchAfterTheStampWasWritten) {
  serve("products",
        {{.status = 401, .body = R"({"error":"invalid token","detail":"whole body"})"}});
  const auto result = adapter.fetch_products(settings(wholesaler));
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().message(),
      R"(failed to fetch products: API returned status 401: {"error":"invalid token","detail":"whole body"})");
  EXPECT_TRUE(catalogue.last_processed(wholesaler).has_value());
  EXPECT_THAT(api.pages_asked(kToken), ElementsAre("products:1"));
  const std::string url = api.base_url() + "/v2/products?page=1&limit=250";
  EXPECT_TRUE(logged(fmt::format(
      R"(AwNarzedziaJsonAdapter: ✗ API error 401 for {}: {{"error":"invalid token","detail":"whole body"}})",
      url)));
  EXPECT_TRUE(logged(
      R"(AwNarzedziaJsonAdapter: ✗ Failed to fetch products page 1: API returned status 401: {"error":"invalid token","detail":"whole body"})"));
  EXPECT_TRUE(logged(
      R"(AwNarzedziaJsonAdapter: ✗ Failed to fetch products: API returned status 401: {"error":"invalid token","detail":"whole body"})"));
}

TEST_F(AwNarzedziaJsonAdapterTest, PricesAndInventoryFailuresKeepWhatIsStagedAndTheFetchSucceeds) {
  serve("products",
        {{.body = page_body(Json::array({product_json("A"), product_json("B")}), false)}});
  serve("prices",
        {{.body = page_body(Json::array({price_json("A", 10), price_json("B", 20)}), false)}});
  serve(
      "inventories",
      {{.body = page_body(Json::array({inventory_json("A", 1), inventory_json("B", 2)}), false)}});
  ASSERT_TRUE(adapter.fetch_products(settings(wholesaler)));

  serve("prices", {{.status = 500, .body = "upstream down"}});
  serve("inventories", {{.body = page_body(Json::array({inventory_json("A", 5)}), true, 1, 2)},
                        {.body = page_body(Json::array({inventory_json("B", 5.5)}), false, 2, 2)}});
  const auto result = adapter.fetch_products(settings(wholesaler));

  ASSERT_TRUE(result) << result.error().message();
  auto rows = rows_by_id(wholesaler);
  EXPECT_EQ(rows["A"].price, 10);
  EXPECT_EQ(rows["B"].price, 20);
  EXPECT_EQ(rows["A"].stock, 5) << "the page before the bad one stays staged";
  EXPECT_EQ(rows["B"].stock, 2);
  EXPECT_TRUE(logged(
      "AwNarzedziaJsonAdapter: ⚠ Failed to fetch prices: API returned status 500: upstream down "
      "(continuing without prices)"));
  EXPECT_TRUE(
      logged("AwNarzedziaJsonAdapter: ✗ Failed to decode inventories response: "
             "data[0].inventory.quantity: expected an integer, got number 5.5"));
  EXPECT_TRUE(
      logged("AwNarzedziaJsonAdapter: ⚠ Failed to fetch inventories: failed to decode inventories "
             "response: "
             "data[0].inventory.quantity: expected an integer, got number 5.5 (continuing without "
             "inventory)"));
}

TEST_F(AwNarzedziaJsonAdapterTest, DecodingFailsAPageOnAMemberOfTheWrongType) {
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // empty: the page reads
  };
  const std::vector<Case> cases = {
      {"not JSON", "<html>", "parse error at line 1, column 1"},
      {"not an object", "[]", "page: expected an object, got array"},
      {"data not a list", R"({"data":{"productId":"A"}})", "data: expected an array, got object"},
      {"id as a number", R"({"data":[{"productId":7}]})",
       "data[0].productId: expected a string, got number 7"},
      {"weight as text", R"({"data":[{"productId":"A","product":{"weight":"1,5"}}]})",
       "data[0].product.weight: expected a number, got string"},
      {"picture as a number", R"({"data":[{"productId":"A","product":{"images":["u",3]}}]})",
       "data[0].product.images[1]: expected a string, got number 3"},
      {"item not an object", R"({"data":["A"]})", "data[0]: expected an object, got string"},
      {"hasNextPage as text", R"({"data":[],"meta":{"hasNextPage":"yes"}})",
       "meta.hasNextPage: expected a boolean, got string"},
      {"fractional totalPages", R"({"data":[],"meta":{"totalPages":2.5}})",
       "meta.totalPages: expected an integer, got number 2.5"},
      {"number out of range", R"({"data":[{"productId":"A","product":{"weight":1e400}}]})",
       "number overflow"},
      {"nulls everywhere",
       R"({"data":[null,{"productId":null,"updatedAt":null,"product":{"title":null,"weight":null,)"
       R"("images":[null],"dimensions":null}}],"meta":{"totalPages":null,"hasNextPage":null}})",
       ""},
      {"null page", "null", ""},
      {"deeply nested unknown member",
       R"({"data":[],"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}", ""},
      {"huge but finite numbers and unknown members",
       R"({"data":[{"productId":"A","x":{"y":[1]},"product":{"weight":1e300,"depth":-1}}],"extra":true})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("products", {{.body = c.body}});
    const auto result = adapter.fetch_products(settings(wholesaler));
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(),
                AllOf(StartsWith("failed to fetch products: failed to decode products response: "),
                      HasSubstr(c.error)));
  }
}

TEST_F(AwNarzedziaJsonAdapterTest, APageOf250IsWrittenAs100And100And50InOneTransaction) {
  Json items = Json::array();
  for (int i = 1; i <= 250; ++i) items.push_back(product_json(fmt::format("p{}", i)));
  serve("products", {{.body = page_body(items, true, 1, 2)},
                     {.body = page_body(Json::array({product_json("last")}), false, 2, 2)}});
  {
    testing::StatementLog statements(catalogue);
    ASSERT_TRUE(adapter.fetch_products(settings(wholesaler)));
    EXPECT_THAT(statements.statement_sizes(), ElementsAre(100, 100, 50, 1));
  }

  // A refused row in the third statement undoes the whole page, and only it.
  const auto other = catalogue.add_wholesaler("other", "aw_narzedzia_json");
  catalogue.exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.products WHEN NEW.wholesaler_product_id = "
      "'p201' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const auto result = adapter.fetch_products(settings(other));
  ASSERT_TRUE(result);
  EXPECT_THAT(rows_by_id(other),
              ElementsAre(Field(&std::pair<const std::string, catalogue::Product>::first, "last")));
  EXPECT_THAT(sink->messages(),
              Contains(StartsWith("AwNarzedziaJsonAdapter: ⚠ Failed to save page 1 to DB: ")));
}

TEST_F(AwNarzedziaJsonAdapterTest, APriceOrStockPageThatCannotBeStagedIsLoggedAndTheWalkGoesOn) {
  serve("products", {{.body = page_body(Json::array({product_json("A")}), false)}});
  serve("prices", {{.body = page_body(Json::array({price_json("refused", 1)}), true, 1, 2)},
                   {.body = page_body(Json::array({price_json("A", 12.5)}), false, 2, 2)}});
  serve("inventories",
        {{.body = page_body(Json::array({inventory_json("refused", 1)}), true, 1, 2)},
         {.body = page_body(Json::array({inventory_json("A", 3)}), false, 2, 2)}});
  catalogue.exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.products WHEN NEW.wholesaler_product_id = "
      "'refused' BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  const auto result = adapter.fetch_products(settings(wholesaler));

  ASSERT_TRUE(result) << result.error().message();
  auto rows = rows_by_id(wholesaler);
  EXPECT_EQ(rows.count("refused"), 0u);
  EXPECT_EQ(rows["A"].price, 12.5);
  EXPECT_EQ(rows["A"].stock, 3);
  EXPECT_THAT(
      sink->messages(),
      ::testing::IsSupersetOf({
          AllOf(StartsWith("AwNarzedziaJsonAdapter: ⚠ Failed to save prices page 1 to DB: "),
                HasSubstr("refused"), ::testing::EndsWith(" (continuing)")),
          AllOf(StartsWith("AwNarzedziaJsonAdapter: ⚠ Failed to save inventories page 1 to DB: "),
                HasSubstr("refused"), ::testing::EndsWith(" (continuing)")),
      }));
  EXPECT_THAT(sink->messages(), Not(Contains(HasSubstr("page 2 to DB"))));
}

TEST_F(AwNarzedziaJsonAdapterTest, RepeatedIdsOnAPageAreStagedInOrder) {
  serve("products",
        {{.body = page_body(Json::array({product_json("A", "first"), product_json("A", "second")}),
                            false)}});
  const auto result = adapter.fetch_products(settings(wholesaler));
  ASSERT_TRUE(result);
  EXPECT_EQ(rows_by_id(wholesaler)["A"].name, "second");
  EXPECT_TRUE(logged("AwNarzedziaJsonAdapter: ✓ Fetched 1 products"));
  ASSERT_EQ(result->size(), 1u);
}

TEST_F(AwNarzedziaJsonAdapterTest, ReadBackTakesEveryRowAsItIsStored) {
  serve("prices", {{.body = page_body(Json::array({price_json("orphan", 4.25)}), false)}});
  catalogue.exec(fmt::format(
      "INSERT INTO products (wholesaler_id, wholesaler_product_id, name, image_urls, attributes) "
      "VALUES ({0}, 'spaced', 'S', 'http://a/x y.jpg  http://b', NULL), "
      "({0}, 'broken', 'B', '', 'not json'), ({0}, 'listed', 'L', '', '[1]')",
      wholesaler));

  const auto result = adapter.fetch_products(settings(wholesaler));

  ASSERT_TRUE(result);
  std::map<std::string, engine::StandardProduct> by_id;
  for (const auto& p : *result) by_id[p.wholesaler_product_id] = p;
  ASSERT_EQ(by_id.size(), 4u);
  EXPECT_EQ(by_id["orphan"].name, "");
  EXPECT_EQ(by_id["orphan"].sku, "");
  EXPECT_EQ(by_id["orphan"].price, 4.25);
  EXPECT_THAT(by_id["spaced"].image_urls, ElementsAre("http://a/x", "y.jpg", "http://b"));
  EXPECT_TRUE(by_id["broken"].attributes.empty());
  EXPECT_TRUE(by_id["listed"].attributes.empty());
  EXPECT_THAT(
      sink->messages(),
      Contains(StartsWith("AwNarzedziaJsonAdapter: ⚠ Failed to parse attributes for broken: ")));
  EXPECT_THAT(
      sink->messages(),
      Contains(StartsWith("AwNarzedziaJsonAdapter: ⚠ Failed to parse attributes for listed: ")));
  const auto orphan = rows_by_id(wholesaler)["orphan"];
  EXPECT_EQ(orphan.currency, "PLN");
  EXPECT_EQ(orphan.stock, 0);
}

TEST_F(AwNarzedziaJsonAdapterTest, FallsBackToTheDownloadedProductsWhenTheReadBackFails) {
  serve("products",
        {{.body = page_body(Json::array({product_json("A"), product_json("B")}), false)}});
  serve("prices", {{.body = page_body(Json::array({price_json("A", 12)}), false)}});
  serve("inventories", {{.body = page_body(Json::array({inventory_json("B", 3)}), false)}});
  catalogue.exec("ALTER TABLE products RENAME TO products_elsewhere");

  const auto result = adapter.fetch_products(settings(wholesaler));

  ASSERT_TRUE(result) << result.error().message();
  std::map<std::string, engine::StandardProduct> by_id;
  for (const auto& p : *result) by_id[p.wholesaler_product_id] = p;
  ASSERT_EQ(by_id.size(), 2u);
  EXPECT_EQ(by_id["A"].price, 12);
  EXPECT_EQ(by_id["A"].stock, 0);
  EXPECT_EQ(by_id["B"].price, 0);
  EXPECT_EQ(by_id["B"].stock, 3);
  EXPECT_EQ(by_id["A"].db_product_id, 0);
  EXPECT_THAT(sink->messages(),
              Contains(StartsWith("AwNarzedziaJsonAdapter: ⚠ Failed to fetch all products from DB: "
                                  "failed to fetch products from DB: ")));
  EXPECT_TRUE(
      logged("AwNarzedziaJsonAdapter: ✓ Successfully fetched 2 total products from database"));
}

TEST_F(AwNarzedziaJsonAdapterTest, WithoutCatalogueNothingIsStagedOrReadBack) {
  serve("products", {{.body = page_body(Json::array({product_json("A")}), false)}});
  auto no_catalogue = settings(wholesaler);
  no_catalogue.catalogue_db = nullptr;
  const auto result = adapter.fetch_products(no_catalogue);
  ASSERT_TRUE(result);
  EXPECT_THAT(*result, IsEmpty());
  EXPECT_EQ(api.received().front().updated_after, std::nullopt);
  EXPECT_TRUE(logged("AwNarzedziaJsonAdapter:   Page 1/1 - 1 items (total: 1, DB saved: false)"));
  EXPECT_TRUE(catalogue.products(wholesaler).empty());
  EXPECT_FALSE(catalogue.last_processed(wholesaler));
}

TEST_F(AwNarzedziaJsonAdapterTest, RefusesSettingsWithoutATokenBeforeWritingAnything) {
  for (const Json& config : {Json::object(), Json{{"token", ""}}, Json{{"token", 5}}}) {
    auto s = settings(wholesaler);
    s.config = config;
    const auto result = adapter.fetch_products(s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "missing or invalid 'token' in config");
  }
  EXPECT_THAT(api.received(), IsEmpty());
  EXPECT_FALSE(catalogue.last_processed(wholesaler));
}

TEST_F(AwNarzedziaJsonAdapterTest, UnreachableOrUnusableAddressesFailTheProductsWalk) {
  const std::string unreachable =
      fmt::format("http://127.0.0.1:{}", kestrova::testing::free_port());
  AwNarzedziaJsonAdapter refused{unreachable, {}, log};
  const auto result = refused.fetch_products(settings(wholesaler));
  ASSERT_FALSE(result);
  EXPECT_THAT(
      result.error().message(),
      StartsWith("failed to fetch products: failed to execute request: Get \"" + unreachable));
  EXPECT_THAT(sink->messages(),
              Contains(StartsWith("AwNarzedziaJsonAdapter: ✗ HTTP request failed for " +
                                  unreachable + "/v2/products?page=1&limit=250: ")));

  AwNarzedziaJsonAdapter schemeless{"api.example.invalid", {}, log};
  const auto unusable = schemeless.fetch_products(settings(wholesaler));
  ASSERT_FALSE(unusable);
  EXPECT_THAT(unusable.error().message(),
              StartsWith("failed to fetch products: failed to create request: "));
}

TEST_F(AwNarzedziaJsonAdapterTest, ForcedFetchIsFullAndSendsAnEmptyTokenAsItIs) {
  const auto stamp = common::parse_catalogue_time("2025-03-02 08:30:00+00:00");
  const auto id = catalogue.add_wholesaler("stamped", "aw_narzedzia_json", *stamp);
  serve("products", {{.body = page_body(Json::array({product_json("A")}), false)}}, "");

  engine::ForcedFetchSource& source = adapter;
  const auto result = source.forced_fetch(
      {.token = "", .catalogue_db = catalogue.db.get(), .wholesaler_id = id, .is_stopped = [] {
         return false;
       }});

  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), 1u);
  for (const auto& r : api.received()) {
    EXPECT_EQ(r.updated_after, std::nullopt);
    // cpp-httplib drops a header whose value is empty, so "" arrives as absent.
    EXPECT_EQ(r.token.value_or(""), "");
  }
  EXPECT_NE(catalogue.last_processed(id), stamp);
}

TEST_F(AwNarzedziaJsonAdapterTest, ConcurrentFetchesOfTwoWholesalersKeepTheirOwnValues) {
  const auto first = catalogue.add_wholesaler("first", "aw_narzedzia_json");
  const auto second = catalogue.add_wholesaler("second", "aw_narzedzia_json");
  for (const std::string token : {"token-1", "token-2"}) {
    serve("products",
          {{.body = page_body(Json::array({product_json(token + "-a")}), true, 1, 2),
            .delay = std::chrono::milliseconds(30)},
           {.body = page_body(Json::array({product_json(token + "-b")}), false, 2, 2)}},
          token);
    serve("prices", {{.body = page_body(Json::array({price_json(token + "-a", 1)}), false)}},
          token);
  }
  // The first fetch's first page waits for the second fetch to arrive.
  api.hold_until_seen("token-1", "token-2");

  Result<std::vector<engine::StandardProduct>> got_first = fail("not run");
  Result<std::vector<engine::StandardProduct>> got_second = fail("not run");
  std::thread one([&] {
    got_first = adapter.fetch_products({.config = {{"token", "token-1"}},
                                        .catalogue_db = catalogue.db.get(),
                                        .wholesaler_id = first,
                                        .is_stopped = [] { return false; }});
  });
  std::thread two([&] {
    // This fetch alone stops once its products are staged.
    got_second = adapter.fetch_products(
        {.config = {{"token", "token-2"}},
         .catalogue_db = catalogue.db.get(),
         .wholesaler_id = second,
         .is_stopped = [&] { return catalogue.products(second).size() >= 2; }});
  });
  one.join();
  two.join();

  ASSERT_TRUE(got_first);
  ASSERT_TRUE(got_second);
  const auto ids = [](const std::vector<engine::StandardProduct>& products) {
    std::vector<std::string> out;
    for (const auto& p : products) out.push_back(p.wholesaler_product_id);
    return out;
  };
  EXPECT_THAT(ids(*got_first), UnorderedElementsAre("token-1-a", "token-1-b"));
  EXPECT_THAT(ids(*got_second), UnorderedElementsAre("token-2-a", "token-2-b"));
  EXPECT_THAT(api.pages_asked("token-1"),
              ElementsAre("products:1", "products:2", "prices:1", "inventories:1"));
  EXPECT_THAT(api.pages_asked("token-2"), ElementsAre("products:1", "products:2"));
  EXPECT_EQ(rows_by_id(first)["token-1-a"].price, 1);
  EXPECT_EQ(rows_by_id(second)["token-2-a"].price, 0);
  EXPECT_TRUE(catalogue.last_processed(first));
  EXPECT_TRUE(catalogue.last_processed(second));
}

}  // namespace
}  // namespace kestrova::sources
