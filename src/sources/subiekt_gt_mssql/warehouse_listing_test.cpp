/*
 * Runs get_warehouses end to end against a fake SQL Server started by the tests that need one, and
 * checks the returned list, the SQL sent and the log. The fixture fixes the credentials the client
 * sends, so a test changes the outcome through the server's script: its rows, accepted logins or
 * faults. Error messages are compared by their stage prefix, which shows how far a call got before
 * it failed.
 */
#include "sources/subiekt_gt_mssql/warehouse_listing.h"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sources/subiekt_gt_mssql/testing/erp_database.h"
#include "sources/subiekt_gt_mssql/testing/fake_sql_server.h"

namespace kestrova::sources::subiekt_gt {
namespace {

using ::testing::ElementsAre;
using testing::erp_script;
using testing::FakeSqlServer;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Keeps the case of the silent server to seconds; the default kListingLimits would allow 15 s for
// the login and 30 s for the query.
constexpr OdbcLimits kTestLimits{.login = 3s, .query = 3s};

// GoogleTest builds a new fixture for each test, so the sink starts empty, but it gathers the
// lines of all the calls made within one test.
struct WarehouseListingTest : ::testing::Test {
  WarehouseListingRequest request(const FakeSqlServer& erp) const {
    return {.server = "127.0.0.1",
            .port = erp.port(),
            .database = "Firma",
            .auth_type = "sql_server",
            .username = "sa",
            .password = "tajne"};
  }
  std::vector<std::string> log_lines() const { return sink->messages(); }

  std::shared_ptr<common::MemorySink> sink = std::make_shared<common::MemorySink>();
  common::ProcessLog log{{sink}};
};

TEST_F(WarehouseListingTest, ListsActiveWarehousesByName) {
  // Of the six rows, statuses 0 and 2 are filtered out by the query, which leaves four. Row 5 has
  // status 1 but a NULL name, so it reaches read_warehouse and is dropped there, leaving three.
  // The ids are out of step with the names, so the expected order 4, 1, 2 can only come from
  // sorting by name. The accented name also checks that text arrives as UTF-8.
  Json script = erp_script(
      "INSERT INTO sl_Magazyn VALUES (1, 'MAG', 'Magazyn główny', 1), (2, 'SKL', 'Sklep', 1),"
      " (3, 'ARC', 'Archiwum', 0), (4, 'BOK', 'Biuro', 1), (5, 'X', NULL, 1),"
      " (6, 'Z', 'Zwroty', 2);");
  script["logins"] = {{"sa", "tajne"}};
  FakeSqlServer erp(script);

  const auto listed = get_warehouses(request(erp), log, kTestLimits);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_THAT(*listed, ElementsAre(Warehouse{4, "Biuro"}, Warehouse{1, "Magazyn główny"},
                                   Warehouse{2, "Sklep"}));
  // Long texts are asked for whole before anything else.
  EXPECT_THAT(erp.statements(),
              ElementsAre("set textsize 2147483647 ", "SELECT 1",
                          "SELECT mag_Id AS id, mag_Nazwa AS name FROM sl_Magazyn "
                          "WHERE mag_Status = 1 ORDER BY mag_Nazwa"));
  // The whole log is matched: the skipped row leaves exactly one line, and the final count of 3
  // does not include it.
  EXPECT_THAT(
      log_lines(),
      ElementsAre(fmt::format("🔌 GetWarehouses: Connecting to 127.0.0.1:{}/Firma", erp.port()),
                  "✅ GetWarehouses: Connected successfully",
                  "Error scanning warehouse row: column \"name\": NULL is not allowed",
                  "✅ GetWarehouses: Found 3 warehouses"));
}

TEST_F(WarehouseListingTest, NoWarehousesIsAnEmptyList) {
  // The tables exist but hold no rows, so the query succeeds and the first fetch reports the end.
  FakeSqlServer erp(erp_script());
  const auto listed = get_warehouses(request(erp), log, kTestLimits);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_THAT(*listed, IsEmpty());
  EXPECT_EQ(log_lines().back(), "✅ GetWarehouses: Found 0 warehouses");
}

TEST_F(WarehouseListingTest, PortZeroMeansTheDefaultPort) {
  // Nothing is expected to listen on 1433 here; the log line and the failure
  // show where the listing went.
  WarehouseListingRequest to_default{.server = "127.0.0.1",
                                     .port = 0,
                                     .database = "Firma",
                                     .auth_type = "sql_server",
                                     .username = "sa"};
  const auto listed = get_warehouses(to_default, log, kTestLimits);
  // This line is logged before the session is opened, so it is present although the call fails.
  EXPECT_EQ(log_lines().front(), "🔌 GetWarehouses: Connecting to 127.0.0.1:1433/Firma");
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error().message(), StartsWith("failed to ping MSSQL database: "));
}

// Takes one failure from each stage in turn: login, query, fetching rows, and a server that never
// answers.
TEST_F(WarehouseListingTest, FailuresCarryTheServersWords) {
  Json script = erp_script("INSERT INTO sl_Magazyn VALUES (1, 'MAG', 'Magazyn', 1);");
  // The server knows "sa" under another password than the one request() sends, so the login is
  // refused.
  script["logins"] = {{"sa", "other"}};
  FakeSqlServer wrong_password(script);
  const auto refused = get_warehouses(request(wrong_password), log, kTestLimits);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(),
              StartsWith("failed to ping MSSQL database: Login failed for user 'sa'."));

  // The script leaves out kErpSchema, so there is no sl_Magazyn: login and ping pass, and the
  // query is the first step to fail.
  FakeSqlServer no_table(Json{{"database", ""}});
  const auto missing = get_warehouses(request(no_table), log, kTestLimits);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "failed to query warehouses: Invalid object name 'sl_Magazyn'.");

  Json cut = erp_script("INSERT INTO sl_Magazyn VALUES (1, 'A', 'A', 1), (2, 'B', 'B', 1);");
  // The connection is cut after the first of two rows. Warehouse A has been read by then, yet the
  // call must return an error and not a list of one.
  cut["faults"] = {{{"match", "sl_Magazyn"}, {"cut_after_rows", 1}}};
  FakeSqlServer drops(cut);
  const auto broken = get_warehouses(request(drops), log, kTestLimits);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message(), StartsWith("error iterating warehouse rows: "));

  // Nothing comes back from this server, so only the limits in kTestLimits end the call.
  FakeSqlServer silent(Json{{"silent", true}});
  const auto waited = get_warehouses(request(silent), log, kTestLimits);
  ASSERT_FALSE(waited);
  EXPECT_THAT(waited.error().message(),
              StartsWith("failed to ping MSSQL database: Timeout expired"));

  // All four calls above sent the password "tajne" or were set up to, and they share one sink, so
  // this loop covers the log lines of every failure path in the test.
  for (const auto& line : log_lines()) EXPECT_EQ(line.find("tajne"), std::string::npos) << line;
}

}  // namespace
}  // namespace kestrova::sources::subiekt_gt
