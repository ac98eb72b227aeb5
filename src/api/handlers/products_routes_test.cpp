#include "api/handlers/products_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/run_world.h"

namespace kestrova::api::handlers {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using testing::RunWorld;
using ::testing::StartsWith;

// Each test gets its own world, so ids and counts can be written as fixed numbers.
class ProductRoutesTest : public ::testing::Test {
 protected:
  // Adds a product of wholesaler `w` whose updated_at orders it: a higher
  // `minute` is newer.
  std::int32_t product(std::int32_t w, std::string key, std::string name, std::string sku,
                       int minute) {
    std::int32_t id = world.add_product({.wholesaler_id = w,
                                         .wholesaler_product_id = std::move(key),
                                         .sku = std::move(sku),
                                         .name = std::move(name)});
    // The time is set afterwards by SQL so that the order does not depend on how fast the rows are
    // added. The minute is padded to two digits, 3 giving 10:03, and must stay within 0 to 59.
    world.exec(
        fmt::format("UPDATE products SET updated_at = '2025-03-14 10:{:02}:00+02:00' "
                    "WHERE id = {}",
                    minute, id));
    return id;
  }

  // Ids listed by `path`, in answer order.
  std::vector<std::int32_t> ids(const std::string& path) {
    auto answer = world.get(path);
    // An EXPECT, since GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_EQ(answer.status, 200) << path;
    std::vector<std::int32_t> out;
    // Kept in a variable because looping directly over answer.json()["data"] could leave the loop
    // with a reference into a destroyed temporary.
    const auto listed = answer.json();
    for (const auto& row : listed["data"]) out.push_back(row["id"].get<std::int32_t>());
    return out;
  }

  RunWorld world;
};

TEST_F(ProductRoutesTest, AnEmptyCatalogueListsNothing) {
  auto answer = world.get("/api/products");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, R"({"data":[],"pagination":{"limit":50,"page":1,"total":0}})"
                         "\n");
}

TEST_F(ProductRoutesTest, ListsEveryColumnInOrderWithNullsForNullColumns) {
  std::int32_t w = world.add_wholesaler("w");
  world.add_product({.wholesaler_id = w,
                     .wholesaler_product_id = "P1",
                     .sku = "S<1>",
                     .name = "Drill & bit",
                     .description = "d",
                     .manufacturer = "m",
                     .ean = "590",
                     .weight = 1.5,
                     .width = 2,
                     .height = 3,
                     .depth = 0.25,
                     .image_urls = "a.jpg b.jpg",
                     .price = 12.5,
                     .currency = "PLN",
                     .stock = 7,
                     .attributes = R"({ "b": 1, "a": [true] })"});
  // P1 is still the only row, so no WHERE is needed. The answer is in UTC without fractions:
  // 10:05:09.5+02:00 becomes 08:05:09Z.
  world.exec(
      "UPDATE products SET created_at = '2025-03-14 10:05:09.5+02:00', "
      "updated_at = '2025-03-14 11:00:00+02:00'");
  // The second product has the columns named below forced to NULL. Weight, the dimensions and the
  // price are missing from that statement because leaving them unset already gives null in the
  // answer.
  std::int32_t bare = world.add_product({.wholesaler_id = w, .wholesaler_product_id = "P2"});
  world.exec(fmt::format(
      "UPDATE products SET sku = NULL, name = NULL, description = NULL, manufacturer = NULL, "
      "ean = NULL, image_urls = NULL, stock = NULL, attributes = NULL, created_at = NULL, "
      "updated_at = NULL WHERE id = {}",
      bare));

  auto answer = world.get("/api/products");
  ASSERT_EQ(answer.status, 200);
  // Compared as text so that key order, escaping and number format are all pinned. The attributes
  // lose their spaces but keep "b" before "a", and the currency given to P1 is not listed. P2
  // comes last, having no updated_at.
  EXPECT_EQ(answer.body,
            R"({"data":[)"
            R"({"id":1,"wholesaler_id":1,"wholesaler_product_id":"P1","sku":"S\u003c1\u003e",)"
            R"("name":"Drill \u0026 bit","description":"d","manufacturer":"m","ean":"590",)"
            R"("weight":1.5,"width":2,"height":3,"depth":0.25,"image_urls":"a.jpg b.jpg",)"
            R"("price":12.5,"stock":7,"attributes":{"b":1,"a":[true]},)"
            R"("created_at":"2025-03-14T08:05:09Z","updated_at":"2025-03-14T09:00:00Z"},)"
            R"({"id":2,"wholesaler_id":1,"wholesaler_product_id":"P2","sku":null,"name":null,)"
            R"("description":null,"manufacturer":null,"ean":null,"weight":null,"width":null,)"
            R"("height":null,"depth":null,"image_urls":null,"price":null,"stock":null,)"
            R"("attributes":null,"created_at":"","updated_at":""}],)"
            R"("pagination":{"limit":50,"page":1,"total":2}})"
            "\n");
}

TEST_F(ProductRoutesTest, PagesNewestFirstWithDefaultsForOutOfRangeValues) {
  std::int32_t w = world.add_wholesaler("w");
  std::vector<std::int32_t> newest_first;
  for (int minute = 0; minute < 3; ++minute) {
    // Minutes rise with each turn, so putting the new id in front keeps the newest first.
    newest_first.insert(newest_first.begin(),
                        product(w, "K" + std::to_string(minute), "n", "s", minute));
  }
  EXPECT_THAT(ids("/api/products"), ElementsAreArray(newest_first));
  // Three products at two per page leave the oldest alone on page 2. Page 3 lies past the end and
  // is an empty list, not an error.
  EXPECT_THAT(ids("/api/products?limit=2&page=2"), ElementsAre(newest_first[2]));
  EXPECT_THAT(ids("/api/products?limit=2&page=3"), ElementsAre());

  const struct {
    std::string query;
    int limit;
    int page;
  } cases[] = {
      {"", 50, 1},           {"?limit=0", 50, 1},
      {"?limit=501", 50, 1}, {"?limit=500", 500, 1},
      {"?limit=-1", 50, 1},  {"?limit=x", 50, 1},
      {"?page=-3", 50, 1},   {"?page=0", 50, 1},
      {"?page=2", 50, 2},    {"?page=99999999999999999999", 50, 1},
      {"?page=%2B2", 50, 2},
  };
  // Values out of range fall back to the defaults instead of the nearest limit, so 501 gives 50,
  // not 500. %2B2 is an encoded "+2" and is accepted, while the 20-digit page number overflows and
  // gives page 1. Page 2 is reported as asked although it holds no rows, and the total stays 3.
  for (const auto& c : cases) {
    auto pagination = world.get("/api/products" + c.query).json()["pagination"];
    EXPECT_EQ(pagination["limit"], c.limit) << c.query;
    EXPECT_EQ(pagination["page"], c.page) << c.query;
    EXPECT_EQ(pagination["total"], 3) << c.query;
  }
}

// The three products have falling minutes, so the expected ids stand in listing order. Searches
// look for the text anywhere in the column, and several parameters must all match: "drill" finds
// two products, and with sku "ab" just one.
TEST_F(ProductRoutesTest, FiltersCombineAndContainsIgnoresAsciiCase) {
  std::int32_t w7 = world.add_wholesaler("seven");
  std::int32_t w8 = world.add_wholesaler("eight");
  std::int32_t drill = product(w7, "X-100", "Cordless DRILL 18V", "AB1", 3);
  std::int32_t saw = product(w7, "X-200", "Saw", "A_1", 2);
  std::int32_t other = product(w8, "Y-100", "drill bit", "ZZ", 1);
  // Only the saw gets this EAN, and 1234 is found in the middle of 5901234.
  world.exec(fmt::format("UPDATE products SET ean = '5901234' WHERE id = {}", saw));

  const struct {
    std::string query;
    std::vector<std::int32_t> ids;
  } cases[] = {
      {"", {drill, saw, other}},
      {"wholesaler_id=abc", {drill, saw, other}},
      {"wholesaler_id=" + std::to_string(w7), {drill, saw}},
      {"wholesaler_id=%2B" + std::to_string(w8), {other}},
      {"wholesaler_id=999", {}},
      {"name=drill", {drill, other}},
      {"name=drill&wholesaler_id=" + std::to_string(w8), {other}},
      {"sku=a_1", {drill, saw}},  // _ matches any one character
      {"sku=%25", {drill, saw, other}},
      {"ean=1234", {saw}},
      {"wholesaler_product_id=x-", {drill, saw}},
      {"name=drill&sku=ab", {drill}},
      {"name=", {drill, saw, other}},
      {"name=%FF%FE", {}},
      {"name=" + std::string(5000, 'a'), {}},
      {"name=%27%20OR%201%3D1%20--", {}},
  };
  // The query texts are percent-encoded: %25 is a lone %, which matches any text, and %2B is a
  // plus sign. Bytes that are not UTF-8, a name of 5000 letters and a name containing a quote are
  // all searched for as ordinary text, find nothing and still answer 200.
  for (const auto& c : cases) {
    auto answer = world.get("/api/products?" + c.query);
    ASSERT_EQ(answer.status, 200) << c.query;
    const auto page = answer.json();
    std::vector<std::int32_t> listed;
    for (const auto& row : page["data"]) listed.push_back(row["id"].get<std::int32_t>());
    EXPECT_EQ(listed, c.ids) << c.query;
    // All matches fit on one page here, so the total must equal the number of rows listed.
    EXPECT_EQ(page["pagination"]["total"], c.ids.size()) << c.query;
  }
}

// Totals are remembered between requests, so each filter is asked for once before the data changes
// and again afterwards. A remembered total that outlived the change would show up as the old
// number.
TEST_F(ProductRoutesTest, TheTotalFollowsEveryChange) {
  std::int32_t w = world.add_wholesaler("w");
  product(w, "A", "drill", "s", 1);
  EXPECT_EQ(world.get("/api/products").json()["pagination"]["total"], 1);
  EXPECT_EQ(world.get("/api/products?name=dri").json()["pagination"]["total"], 1);
  std::int32_t second = product(w, "B", "drill", "s", 2);
  EXPECT_EQ(world.get("/api/products").json()["pagination"]["total"], 2);
  EXPECT_EQ(world.get("/api/products?name=dri").json()["pagination"]["total"], 2);
  // The number of rows stays at 2 and just one name changes, so watching the row count alone would
  // miss it. The filtered total must still fall from 2 to 1.
  world.exec(fmt::format("UPDATE products SET name = 'saw' WHERE id = {}", second));
  EXPECT_EQ(world.get("/api/products?name=dri").json()["pagination"]["total"], 1);
}

TEST_F(ProductRoutesTest, FailuresAnswerPlainText) {
  std::int32_t w = world.add_wholesaler("w");
  product(w, "A", "n", "s", 1);
  // Attributes go into the answer as raw JSON, so this text cannot be written there. The result is
  // pinned as status 200 with an empty body.
  world.exec(R"(UPDATE products SET attributes = 'not json')");
  auto unwritable = world.get("/api/products");
  EXPECT_EQ(unwritable.status, 200);
  EXPECT_EQ(unwritable.body, "");

  // Counting does not need the stock column but reading the rows does, so this makes the second
  // query fail while the first still works.
  world.exec("ALTER TABLE products RENAME COLUMN stock TO stock_gone");
  auto fetch_failed = world.get("/api/products");
  EXPECT_EQ(fetch_failed.status, 500);
  EXPECT_EQ(fetch_failed.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(fetch_failed.body, "Failed to fetch products\n");

  // Without the table the count fails first, and its message is the one answered. The filter is
  // one this test has not used before.
  world.exec("DROP TABLE products");
  auto count_failed = world.get("/api/products?name=x");
  EXPECT_EQ(count_failed.status, 500);
  EXPECT_EQ(count_failed.body, "Failed to count products\n");
}

TEST_F(ProductRoutesTest, ForcedFetchStartsInTheBackgroundForAnExistingWholesaler) {
  // The type is one no source would know. The route checks that the wholesaler exists and leaves
  // its type alone.
  std::int32_t w = world.add_wholesaler("w", "some_unknown_type");
  // Fetches are held back until release, so an answer that arrives now cannot have waited for one
  // to finish.
  world.fetched.hold();
  auto started = world.post("/api/wholesalers/" + std::to_string(w) + "/products");
  EXPECT_EQ(started.status, 202);
  EXPECT_EQ(started.body, "{\"started\":true}\n");
  ASSERT_TRUE(world.fetched.wait_for_calls(1));
  // A second request does not wait for the first fetch.
  EXPECT_EQ(world.post("/api/wholesalers/" + std::to_string(w) + "/products").status, 202);
  // Both calls are in progress together: the second request neither joined the first fetch nor was
  // turned away.
  ASSERT_TRUE(world.fetched.wait_for_calls(2));
  world.fetched.release();
  EXPECT_THAT(world.fetched.ids(), ElementsAre(w, w));

  const struct {
    std::string id;
    int status;
    std::string body;
  } refused[] = {
      {"999", 404, R"({"code":"NOT_FOUND","message":"Wholesaler not found"})"},
      {"abc", 400, R"({"code":"VALIDATION_ERROR","message":"Invalid ID parameter"})"},
      {"2147483648", 400, R"({"code":"VALIDATION_ERROR","message":"Invalid ID parameter"})"},
  };
  // 2147483648 is one above the largest 32-bit id and is refused as invalid, while 999 is well
  // formed but unknown and gives 404.
  for (const auto& c : refused) {
    auto answer = world.post("/api/wholesalers/" + c.id + "/products");
    EXPECT_EQ(answer.status, c.status) << c.id;
    EXPECT_EQ(answer.body, c.body + "\n") << c.id;
  }
  // Still the two calls from before, so none of the refused requests started a fetch.
  EXPECT_EQ(world.fetched.ids().size(), 2u);
}

// The client only ever hears "started"; the process log is where a failed
// fetch says why, and a fetch that worked adds nothing there.
TEST_F(ProductRoutesTest, AForcedFetchThatFailsSaysWhyInTheProcessLog) {
  const struct {
    std::string name;
    Status outcome;
    std::string line;  // {} is the wholesaler id; empty for none
  } cases[] = {
      {"worked", {}, ""},
      {"failed", fail(wrap("failed to fetch products", Error("HTTP 401"))),
       "Forced fetch for wholesaler ID: {} failed: failed to fetch products: HTTP 401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t w = world.add_wholesaler(c.name, "aw_narzedzia_json");
    world.fetched.set_result(c.outcome);
    // The log may already hold messages, from the setup or the previous case, so only those after
    // this point are examined.
    const auto before = world.catalogue.sink->messages().size();
    auto started = world.post("/api/wholesalers/" + std::to_string(w) + "/products");
    EXPECT_EQ(started.status, 202);
    EXPECT_EQ(started.body, "{\"started\":true}\n");
    // The answer comes before the fetch has finished. Reading the log without this wait could miss
    // the failure, or pass the "worked" case too early.
    ASSERT_TRUE(world.tasks.wait_idle(std::chrono::seconds(5)));

    const auto all = world.catalogue.sink->messages();
    const std::vector<std::string> written(all.begin() + static_cast<std::ptrdiff_t>(before),
                                           all.end());
    if (c.line.empty()) {
      EXPECT_THAT(written, Not(Contains(StartsWith("Forced fetch"))));
    } else {
      // fmt checks format strings at compile time; fmt::runtime is needed because this one is read
      // from the table.
      EXPECT_THAT(written, Contains(fmt::format(fmt::runtime(c.line), w)));
    }
  }
}

TEST_F(ProductRoutesTest, ClearRefusesMappedProductsAndResetsTheLastSync) {
  std::int32_t w = world.add_wholesaler("w");
  std::int32_t other = world.add_wholesaler("other");
  std::int32_t integration = world.add_integration(w, world.add_platform());
  // Gives the integration a last sync, so that the test can tell whether clearing has removed it.
  world.exec("UPDATE integrations SET last_successful_sync_at = '2025-01-01 00:00:00+00:00'");
  std::int32_t mapped = product(w, "A", "n", "s", 1);
  product(w, "B", "n", "s", 2);
  product(other, "C", "n", "s", 3);
  // Just one of the wholesaler's two products is mapped, which is enough to block both.
  world.add_mapping({.integration_id = integration, .product_id = mapped});
  const std::string clear = "/api/wholesalers/" + std::to_string(w) + "/products/clear";

  auto refused = world.del(clear);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.json()["code"], "DELETION_FAILED");
  EXPECT_THAT(refused.json()["message"].get<std::string>(), ::testing::HasSubstr("FOREIGN KEY"));
  // The unmapped product B is still there as well: the deletion takes all of the wholesaler's
  // products or none.
  EXPECT_EQ(world.count("SELECT count(*) FROM products"), 3);
  // A refused deletion returns before the reset, so the integration keeps its last sync.
  EXPECT_EQ(world.count("SELECT count(*) FROM integrations WHERE last_successful_sync_at IS NULL"),
            0);

  world.exec("DELETE FROM integration_products");
  auto cleared = world.del(clear);
  EXPECT_EQ(cleared.status, 200);
  EXPECT_EQ(cleared.body, R"({"message":"All products cleared successfully","success":true})"
                          "\n");
  // What remains is the other wholesaler's product, which clearing must not touch.
  EXPECT_EQ(world.count("SELECT count(*) FROM products"), 1);
  EXPECT_EQ(world.count("SELECT count(*) FROM integrations WHERE last_successful_sync_at IS NULL"),
            1);
}

// None of these wholesalers exist, and the valid ids still answer 200 with nothing to delete.
// 9223372036854775807 is the largest accepted id and the next number is refused. %2B4 stands for
// "+4", %2B-4 for two signs in a row, and %20 for a space, which is not an empty id and so gets
// INVALID_ID.
TEST_F(ProductRoutesTest, ClearReadsAnyWholeNumberAsTheWholesalerId) {
  const struct {
    std::string id;
    int status;
    std::string code;
  } cases[] = {
      {"12345", 200, ""},
      {"-4", 200, ""},
      {"%2B4", 200, ""},
      {"9223372036854775807", 200, ""},
      {"9223372036854775808", 400, "INVALID_ID"},
      {"abc", 400, "INVALID_ID"},
      {"1.5", 400, "INVALID_ID"},
      {"%2B-4", 400, "INVALID_ID"},
      {"%20", 400, "INVALID_ID"},
  };
  for (const auto& c : cases) {
    auto answer = world.del("/api/wholesalers/" + c.id + "/products/clear");
    EXPECT_EQ(answer.status, c.status) << c.id;
    if (!c.code.empty()) {
      EXPECT_EQ(answer.body, R"({"code":"INVALID_ID","message":"Invalid wholesaler ID"})"
                             "\n")
          << c.id;
    }
  }
}

}  // namespace
}  // namespace kestrova::api::handlers
