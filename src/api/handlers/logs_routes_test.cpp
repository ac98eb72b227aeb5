/*
 * Runs GET /api/logs against a RunWorld and checks the written form, the filters, the paging and
 * the failure answer. Lines go in through catalogue::insert and then get their created_at by SQL,
 * so neither the order nor the printed times depend on the clock. Every test has a fixture of its
 * own, which is why the first line inserted can be expected to have id 1.
 */
#include "api/handlers/logs_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/config_api.h"
#include "api/testing/run_world.h"

namespace kestrova::api::handlers {
namespace {

using testing::RunWorld;

class LogRoutesTest : public ::testing::Test {
 protected:
  // A log line created `minute` minutes after a fixed time.
  std::int32_t line(std::optional<std::int32_t> integration, std::string level, std::string message,
                    int minute) {
    // Inserted first, since the update below needs the new id. The minute alone decides the
    // newest-first order among these lines; it is padded to two digits, so 5 is written as
    // 10:05:00.
    catalogue::IntegrationLog row{
        .integration_id = integration, .level = std::move(level), .message = std::move(message)};
    std::int32_t id = RunWorld::must(catalogue::insert(world.db(), row));
    world.exec(fmt::format(
        "UPDATE integration_logs SET created_at = '2025-03-14 10:{:02}:00+01:00' WHERE id = {}",
        minute, id));
    return id;
  }

  // Ids in the order they were answered, so comparing them checks the sorting as well as the
  // filter.
  std::vector<std::int32_t> ids(const std::string& query) {
    auto answer = world.get("/api/logs" + query);
    EXPECT_EQ(answer.status, 200) << query;
    const auto page = answer.json();
    std::vector<std::int32_t> out;
    for (const auto& row : page["data"]) out.push_back(row["id"].get<std::int32_t>());
    return out;
  }

  RunWorld world;
};

// Compares the body byte for byte. In metadata the keys come out sorted, 2.50 becomes 2.5, and
// 9007199254740993, which is 2^53 + 1 and has no double of its own, becomes 9007199254740992. The
// time 10:05:09.5+01:00 is answered in UTC without its fraction, as 09:05:09Z.
TEST_F(LogRoutesTest, WritesEachLineWithItsDetailsAsObjects) {
  catalogue::IntegrationLog full{.integration_id = 3,
                                 .level = "error",
                                 .message = "Push <failed>",
                                 .strategy_type = "full",
                                 .metadata = R"({"z":[1,2.50],"a":{"n":9007199254740993}})",
                                 .error = R"({"detail":"timeout"})",
                                 .duration = 1500};
  ASSERT_TRUE(catalogue::insert(world.db(), full));
  // Without a WHERE clause this changes every row, so it has to run before the second line's
  // created_at is set to NULL.
  world.exec("UPDATE integration_logs SET created_at = '2025-03-14 10:05:09.5+01:00'");
  catalogue::IntegrationLog bare{.level = "info", .message = "m"};
  ASSERT_TRUE(catalogue::insert(world.db(), bare));
  // Sets both columns to NULL whatever the insert stored, to show that NULL is answered as empty
  // text and that a line without a time comes after a dated one.
  world.exec(fmt::format(
      "UPDATE integration_logs SET created_at = NULL, strategy_type = NULL WHERE id = {}",
      bare.id));
  EXPECT_EQ(world.get("/api/logs").body,
            R"({"data":[)"
            R"({"id":1,"integration_id":3,"level":"error","message":"Push \u003cfailed\u003e",)"
            R"("strategy_type":"full","metadata":{"a":{"n":9007199254740992},"z":[1,2.5]},)"
            R"("error":{"detail":"timeout"},"duration":1500,"created_at":"2025-03-14T09:05:09Z"},)"
            R"({"id":2,"integration_id":0,"level":"info","message":"m","strategy_type":"",)"
            R"("metadata":{},"error":{},"duration":0,"created_at":""}],)"
            R"("total":2,"page":1,"per_page":50,"total_pages":1})"
            "\n");
}

TEST_F(LogRoutesTest, DetailsThatAreNotObjectsShowAsEmptyObjects) {
  // Three of these are valid JSON of another kind (null, an array, a string), and "{} x" fails
  // because text follows the object. "{ }" is a real object that happens to be written the same
  // way.
  const std::optional<std::string> stored[] = {std::nullopt, "",      "not json", "null",
                                               "[1]",        "\"t\"", "{} x",     "{ }"};
  for (const auto& details : stored) {
    catalogue::IntegrationLog row{
        .level = "info", .message = "m", .metadata = details, .error = details};
    ASSERT_TRUE(catalogue::insert(world.db(), row));
  }
  const auto page = world.get("/api/logs").json();
  // Eight lines fit the default page of 50. The size is asserted first because the loop below
  // would pass on an empty list.
  ASSERT_EQ(page["data"].size(), std::size(stored));
  for (const auto& row : page["data"]) {
    EXPECT_EQ(row["metadata"].dump(), "{}") << row["id"];
    EXPECT_EQ(row["error"].dump(), "{}") << row["id"];
  }
}

// The four lines are a minute apart, so the unfiltered order is d, c, b, a.
TEST_F(LogRoutesTest, FiltersAndPagesNewestFirst) {
  std::int32_t a = line(1, "info", "Started", 1);
  std::int32_t b = line(2, "error", "Request TIMEOUT", 2);
  std::int32_t c = line(1, "error", "timeout again", 3);
  std::int32_t d = line(std::nullopt, "warn", "50% done", 4);

  // The level must match in case ("ERROR" finds nothing), while the message need not ("timeout"
  // finds "TIMEOUT"). A percent sign in the message works as a wildcard: %25 decodes to "%" and
  // lists all four lines, though only d contains one. The byte %FF is not valid UTF-8 and matches
  // nothing.
  const struct {
    std::string query;
    std::vector<std::int32_t> ids;
  } cases[] = {
      {"", {d, c, b, a}},
      {"?integration_id=1", {c, a}},
      {"?integration_id=0", {d, c, b, a}},
      {"?integration_id=-1", {d, c, b, a}},
      {"?integration_id=abc", {d, c, b, a}},
      {"?level=error", {c, b}},
      {"?level=ERROR", {}},
      {"?message=timeout", {c, b}},
      {"?message=timeout&integration_id=2", {b}},
      {"?message=timeout&level=error&integration_id=1", {c}},
      {"?message=0%25", {d}},
      {"?message=%25", {d, c, b, a}},
      {"?message=%FF", {}},
      {"?per_page=2", {d, c}},
      {"?per_page=2&page=2", {b, a}},
      {"?per_page=2&page=3", {}},
      {"?per_page=0", {d, c, b, a}},
  };
  for (const auto& t : cases) EXPECT_EQ(ids(t.query), t.ids) << t.query;

  // Four lines at 3 a page need 2 pages. A size of 501 is over the limit and falls back to 50, not
  // to 500. A page past the end is echoed as asked, and no matching lines give 0 pages.
  const struct {
    std::string query;
    int page;
    int per_page;
    int total;
    int total_pages;
  } paging[] = {{"?per_page=3", 1, 3, 4, 2},    {"?per_page=500", 1, 500, 4, 1},
                {"?per_page=501", 1, 50, 4, 1}, {"?per_page=0&page=0", 1, 50, 4, 1},
                {"?level=none", 1, 50, 0, 0},   {"?page=2147483647", 2147483647, 50, 4, 1}};
  for (const auto& p : paging) {
    auto page = world.get("/api/logs" + p.query).json();
    EXPECT_EQ(page["page"], p.page) << p.query;
    EXPECT_EQ(page["per_page"], p.per_page) << p.query;
    EXPECT_EQ(page["total"], p.total) << p.query;
    EXPECT_EQ(page["total_pages"], p.total_pages) << p.query;
  }

  // The total follows new lines.
  line(1, "error", "timeout once more", 5);
  // This filter was already counted as 2 in the first loop, so a total kept in the cache past the
  // insert would show up here.
  EXPECT_EQ(world.get("/api/logs?message=timeout").json()["total"], 3);
}

// With the table gone the count, which runs first, already fails, and the database's own message
// is passed on in the envelope.
TEST_F(LogRoutesTest, ACatalogueFailureAnswersTheEnvelope) {
  world.exec("DROP TABLE integration_logs");
  auto answer = world.get("/api/logs");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.json()["code"], "INTERNAL_ERROR");
  EXPECT_THAT(answer.json()["message"].get<std::string>(), ::testing::HasSubstr("no such table"));
}

}  // namespace
}  // namespace kestrova::api::handlers
