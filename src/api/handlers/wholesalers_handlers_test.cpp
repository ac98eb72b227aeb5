#include "api/handlers/wholesalers_handlers.h"

#include <gtest/gtest.h>

#include "api/testing/config_api.h"
#include "catalogue/record_ops.h"

namespace kestrova::api::handlers {
namespace {

using catalogue::Wholesaler;
using testing::Answer;
using testing::ConfigApi;
using testing::error_body;
using testing::without_times;

constexpr std::string_view kFeed =
    R"({"name":"AW","type":"aw_narzedzia_xml","config":{"feedUrl":"https://x/f.xml"}})";

class WholesalersTest : public ::testing::Test {
 protected:
  Wholesaler stored(std::int32_t id) { return catalogue::get<Wholesaler>(api.db(), id).value(); }

  // Every row as the list shows it, to tell that a refused request changed
  // nothing.
  std::string snapshot() { return api.get("/api/wholesalers").body; }

  ConfigApi api;
};

TEST_F(WholesalersTest, CreateReadListAndUpdate) {
  Answer created = api.post("/api/wholesalers/create", R"({
      "name":"AW <&>","type":"aw_narzedzia_xml","description":"",
      "config":{"feedUrl":"https://x/f.xml","b":{"z":1,"a":2.50,"e":1e21},"token":"s3cret","n":null}})");
  EXPECT_EQ(created.status, 201);
  const std::string record =
      R"({"id":1,"name":"AW \u003c\u0026\u003e","type":"aw_narzedzia_xml",)"
      R"("config":{"b":{"a":2.5,"e":1e+21,"z":1},"feedUrl":"https://x/f.xml","n":null,"token":"********"},)"
      R"("description":"","last_processed_at":null,"created_at":"<time>","updated_at":"<time>"})";
  EXPECT_EQ(without_times(created.body), record + "\n");

  // Stored re-encoded, with the credential itself and a NULL description.
  Wholesaler row = stored(1);
  EXPECT_EQ(
      row.config,
      R"({"b":{"a":2.5,"e":1e+21,"z":1},"feedUrl":"https://x/f.xml","n":null,"token":"s3cret"})");
  EXPECT_EQ(row.description, std::nullopt);

  EXPECT_EQ(without_times(api.get("/api/wholesalers/1").body), record + "\n");
  EXPECT_EQ(without_times(api.get("/api/wholesalers/001").body), record + "\n");
  EXPECT_EQ(without_times(api.get("/api/wholesalers").body), "[" + record + "]\n");

  // A fetch has run since; an update with the mask keeps the credential (the
  // feed stays at its origin) and touches neither the type nor the fetch
  // time.
  row.last_processed_at =
      common::Timestamp{.instant = common::SysNanos(std::chrono::seconds(1741939509))};
  ASSERT_TRUE(catalogue::update_columns(api.db(), row, {"last_processed_at"}));
  Answer updated = api.post("/api/wholesalers/1/update", R"({"name":"","type":"aw_narzedzia_xml",
      "config":{"feedUrl":"https://x/g.xml","token":"********"},"description":"New"})");
  EXPECT_EQ(updated.status, 200);
  EXPECT_EQ(without_times(updated.body),
            R"({"id":1,"name":"","type":"aw_narzedzia_xml",)"
            R"("config":{"feedUrl":"https://x/g.xml","token":"********"},"description":"New",)"
            R"("last_processed_at":"<time>","created_at":"<time>","updated_at":"<time>"})"
            "\n");
  EXPECT_NE(updated.body.find(R"("last_processed_at":"2025-03-14T08:05:09Z")"), std::string::npos);
  row = stored(1);
  EXPECT_EQ(row.config, R"({"feedUrl":"https://x/g.xml","token":"s3cret"})");
  EXPECT_EQ(row.name, "");

  ASSERT_EQ(api.post("/api/wholesalers/1/update",
                     R"({"type":"aw_narzedzia_xml","config":{"feedUrl":"u","token":"other"}})")
                .status,
            200);
  EXPECT_EQ(stored(1).config, R"({"feedUrl":"u","token":"other"})");
  EXPECT_EQ(stored(1).description, std::nullopt);
}

TEST_F(WholesalersTest, FeedSecretsAreMaskedAndKeptOnlyForTheSameOrigin) {
  const std::string feed = "https://user:feed-pass@feed.example/f.xml?apikey=feed-key&x=1";
  Answer created =
      api.post("/api/wholesalers/create",
               R"({"name":"AW","type":"aw_narzedzia_xml","config":{"feedUrl":")" + feed + R"("}})");
  ASSERT_EQ(created.status, 201);
  const std::string shown =
      R"("config":{"feedUrl":"https://user:********@feed.example/f.xml?apikey=********\u0026x=1"})";
  for (const std::string& body : {created.body, api.get("/api/wholesalers/1").body, snapshot()}) {
    EXPECT_NE(body.find(shown), std::string::npos) << body;
    EXPECT_EQ(body.find("feed-pass"), std::string::npos) << body;
    EXPECT_EQ(body.find("feed-key"), std::string::npos) << body;
  }
  // Stored as the API re-encodes settings ("&" escaped).
  EXPECT_EQ(stored(1).config,
            R"({"feedUrl":"https://user:feed-pass@feed.example/f.xml?apikey=feed-key\u0026x=1"})");

  // The masked address sent back to another origin keeps nothing.
  const std::string before = snapshot();
  for (const std::string moved : {"https://user:********@evil.example/f.xml?apikey=********",
                                  "http://user:********@feed.example/f.xml",
                                  "https://feed.example:8443/f.xml?apikey=********"}) {
    Answer answer = api.post(
        "/api/wholesalers/1/update",
        R"({"name":"AW","type":"aw_narzedzia_xml","config":{"feedUrl":")" + moved + R"("}})");
    EXPECT_EQ(answer.body,
              error_body("VALIDATION_ERROR",
                         "Credentials in feedUrl must be entered again because feedUrl changed"))
        << moved;
  }
  EXPECT_EQ(snapshot(), before);

  // At the same origin the masks stand for the stored secrets.
  ASSERT_EQ(api.post("/api/wholesalers/1/update",
                     R"({"name":"AW","type":"aw_narzedzia_xml","config":{"feedUrl":)"
                     R"("https://user:********@feed.example/new.xml?apikey=********"}})")
                .status,
            200);
  EXPECT_EQ(stored(1).config,
            R"({"feedUrl":"https://user:feed-pass@feed.example/new.xml?apikey=feed-key"})");
}

TEST_F(WholesalersTest, CreateRefusesWhatItCannotStore) {
  ASSERT_EQ(api.post("/api/wholesalers/create", std::string(kFeed)).status, 201);
  const std::string before = snapshot();
  const struct {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {R"({"name":"B","type":"aw_narzedzia_xml"})", 400,
       "Feed URL is required for AW Narzędzia type"},
      {R"({"name":"B","type":"aw_narzedzia_xml","config":null})", 400,
       "Feed URL is required for AW Narzędzia type"},
      {R"({"name":"B","type":"aw_narzedzia_xml","config":{"feedUrl":""}})", 400,
       "Feed URL is required for AW Narzędzia type"},
      {R"({"name":"B","type":"aw_narzedzia_xml","config":{"feedUrl":5}})", 400,
       "Feed URL is required for AW Narzędzia type"},
      {R"({"name":"","type":"subiekt_gt_mssql"})", 400, "Name and type are required"},
      {R"({"name":"B"})", 400, "Name and type are required"},
      {"", 400, "EOF"},
      {R"({"name":"B","type":)", 400, "unexpected EOF"},
      {R"({"name" "B"})", 400, "Invalid JSON syntax at byte offset 9"},
      {"\xff\xfe{}", 400, "Invalid JSON syntax at byte offset 1"},
      {R"({"name":"B","type":"x","color":"red"})", 400, R"(json: unknown field \"color\")"},
      {R"({"name":5,"type":"x"})", 400, "Field 'name' has wrong type (expected string)"},
      {R"({"name":"B","type":"x","config":[1]})", 400,
       "Field 'config' has wrong type (expected object)"},
      {R"({"name":"B","type":"x","config":{"a":1e999}})", 400,
       "Field 'config' has wrong type (expected float64)"},
      {R"({"name":"B","type":"x","description":99999999999999999999})", 400,
       "Field 'description' has wrong type (expected string)"},
      {R"({"name":"AW","type":"subiekt_gt_mssql"})", 500,
       "UNIQUE constraint failed: wholesalers.name"},
  };
  for (const auto& c : cases) {
    Answer answer = api.post("/api/wholesalers/create", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body,
              error_body(c.status == 400 ? "VALIDATION_ERROR" : "INTERNAL_ERROR", c.message))
        << c.body;
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(WholesalersTest, CreateStoresWhatTheTypeDoesNotCheck) {
  Answer bare = api.post("/api/wholesalers/create", R"({"name":"S","type":"subiekt_gt_mssql"})");
  EXPECT_EQ(bare.status, 201);
  EXPECT_EQ(stored(1).config, "null");
  EXPECT_NE(bare.body.find(R"("config":null,"description":"")"), std::string::npos) << bare.body;

  // Invalid UTF-8 inside text is read as U+FFFD; a long name is kept whole.
  const std::string long_name(100000, 'n');
  EXPECT_EQ(api.post("/api/wholesalers/create",
                     "{\"name\":\"\xff" + long_name +
                         "\",\"type\":\"unknown-type\",\"config\":{\"x\":\"\xc3\"}}")
                .status,
            201);
  EXPECT_EQ(stored(2).name, "\uFFFD" + long_name);
  EXPECT_EQ(stored(2).config, "{\"x\":\"\uFFFD\"}");
}

TEST_F(WholesalersTest, UpdateRefusals) {
  ASSERT_EQ(api.post("/api/wholesalers/create", std::string(kFeed)).status, 201);
  ASSERT_EQ(
      api.post("/api/wholesalers/create", R"({"name":"Other","type":"subiekt_gt_mssql"})").status,
      201);
  const std::string before = snapshot();
  const struct {
    std::string path;
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"/api/wholesalers/abc/update", std::string(kFeed), 400, "Invalid ID parameter"},
      {"/api/wholesalers/1.5/update", std::string(kFeed), 400, "Invalid ID parameter"},
      {"/api/wholesalers/2147483648/update", std::string(kFeed), 400, "Invalid ID parameter"},
      {"/api/wholesalers/99/update", std::string(kFeed), 404, "Wholesaler not found"},
      {"/api/wholesalers/-1/update", std::string(kFeed), 404, "Wholesaler not found"},
      {"/api/wholesalers/1/update", R"({"name":"AW"})", 400, "Wholesaler type cannot be changed"},
      {"/api/wholesalers/1/update", R"({"name":"AW","type":"subiekt_gt_mssql"})", 400,
       "Wholesaler type cannot be changed"},
      {"/api/wholesalers/1/update", R"({"name":"AW","type":"aw_narzedzia_xml","config":{}})", 400,
       "Feed URL is required for AW Narzędzia type"},
      {"/api/wholesalers/1/update", R"({"name":"AW","type":"aw_narzedzia_xml","id":2})", 400,
       R"(json: unknown field \"id\")"},
      {"/api/wholesalers/1/update",
       R"({"name":"AW","type":"aw_narzedzia_xml","config":{"feedUrl":"u"})", 400, "unexpected EOF"},
      {"/api/wholesalers/2/update", R"({"name":"AW","type":"subiekt_gt_mssql"})", 500,
       "UNIQUE constraint failed: wholesalers.name"},
  };
  for (const auto& c : cases) {
    Answer answer = api.post(c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body;
    const char* code = c.status == 404   ? "NOT_FOUND"
                       : c.status == 500 ? "INTERNAL_ERROR"
                                         : "VALIDATION_ERROR";
    EXPECT_EQ(answer.body, error_body(code, c.message)) << c.path << " " << c.body;
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(WholesalersTest, ReadShowsStoredTimesAndRefusesBadIds) {
  ASSERT_EQ(api.post("/api/wholesalers/create", std::string(kFeed)).status, 201);
  ASSERT_TRUE(api.db().run([](catalogue::Conn& conn) -> Status {
    auto done = conn.execute(
        "UPDATE wholesalers SET created_at = NULL, updated_at = '2025-03-14 10:05:09.5+02:00'");
    if (!done) return fail(done.error());
    return {};
  }));
  Answer read = api.get("/api/wholesalers/1");
  EXPECT_EQ(read.status, 200);
  EXPECT_NE(read.body.find(
                R"("last_processed_at":null,"created_at":"","updated_at":"2025-03-14T08:05:09Z")"),
            std::string::npos)
      << read.body;

  EXPECT_EQ(api.get("/api/wholesalers/7").body, error_body("NOT_FOUND", "Wholesaler not found"));
  for (std::string id : {"x", "1.0", "2147483648", "-2147483649", "%201"}) {
    Answer answer = api.get("/api/wholesalers/" + id);
    EXPECT_EQ(answer.status, 400) << id;
    EXPECT_EQ(answer.body, error_body("VALIDATION_ERROR", "Invalid ID parameter")) << id;
  }

  // A stored config that is not JSON cannot be encoded: status, no body.
  ASSERT_TRUE(api.db().run([](catalogue::Conn& conn) -> Status {
    auto done = conn.execute("UPDATE wholesalers SET config = '{\"token\":'");
    if (!done) return fail(done.error());
    return {};
  }));
  Answer broken = api.get("/api/wholesalers/1");
  EXPECT_EQ(broken.status, 200);
  EXPECT_EQ(broken.body, "");
}

TEST_F(WholesalersTest, DeleteRefusesAWholesalerThatIntegrationsUse) {
  ASSERT_EQ(api.post("/api/wholesalers/create", std::string(kFeed)).status, 201);
  ASSERT_EQ(
      api.post("/api/wholesalers/create", R"({"name":"Free","type":"subiekt_gt_mssql"})").status,
      201);
  catalogue::Platform platform{.name = "Shop", .type = "prestashop"};
  ASSERT_TRUE(catalogue::insert(api.db(), platform));
  catalogue::Integration integration{
      .name = "AW to shop", .wholesaler_id = 1, .platform_id = platform.id, .is_enabled = false};
  ASSERT_TRUE(catalogue::insert(api.db(), integration));

  Answer refused = api.del("/api/wholesalers/1/delete");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            error_body("VALIDATION_ERROR", "Cannot delete wholesaler with active integrations"));
  EXPECT_TRUE(catalogue::get<Wholesaler>(api.db(), 1));

  const std::string deleted = "{\"message\":\"Wholesaler deleted\"}\n";
  EXPECT_EQ(api.del("/api/wholesalers/2/delete").body, deleted);
  EXPECT_FALSE(catalogue::get<Wholesaler>(api.db(), 2));
  EXPECT_EQ(api.del("/api/wholesalers/2/delete").body, deleted);
  EXPECT_EQ(api.del("/api/wholesalers/99999999999/delete").status, 400);
  EXPECT_EQ(api.get("/api/wholesalers/1/delete").status, 405);
}

}  // namespace
}  // namespace kestrova::api::handlers
