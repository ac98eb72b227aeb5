#include "engine/integration_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "catalogue/record_ops.h"
#include "catalogue/testing/temp_catalogue.h"

namespace kestrova::engine {
namespace {

using namespace std::chrono_literals;

catalogue::IntegrationLog only_row(catalogue::Db& db) {
  auto rows = catalogue::list<catalogue::IntegrationLog>(db);
  EXPECT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 1u);
  return rows->empty() ? catalogue::IntegrationLog{} : rows->front();
}

TEST(IntegrationLogTest, ProgressLineHasNoDurationOrDetails) {
  catalogue::testing::TempCatalogue cat;
  IntegrationLog integration_log(*cat.db);
  ASSERT_TRUE(integration_log.write(7, "info", "Integration sync started"));

  const auto row = only_row(*cat.db);
  EXPECT_EQ(row.integration_id, 7);
  EXPECT_EQ(row.level, "info");
  EXPECT_EQ(row.message, "Integration sync started");
  EXPECT_EQ(row.duration, std::nullopt);
  EXPECT_EQ(row.error, std::nullopt);
  EXPECT_EQ(row.strategy_type, std::nullopt);
  EXPECT_EQ(row.metadata, std::nullopt);
  EXPECT_TRUE(row.created_at.has_value());
}

TEST(IntegrationLogTest, StoredForms) {
  struct Case {
    const char* name;
    std::optional<std::chrono::nanoseconds> duration;
    std::optional<nlohmann::json> details;
    std::optional<std::int64_t> want_duration;
    std::optional<std::string> want_error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"fraction of a millisecond dropped", 1999900us, std::nullopt, 1999, std::nullopt},
      {"under a millisecond", 999us, std::nullopt, 0, std::nullopt},
      {"keys sorted", std::nullopt,
       nlohmann::json{{"updated", 1}, {"created", 2}, {"errors", nlohmann::json::array()}},
       std::nullopt, R"({"created":2,"errors":[],"updated":1})"},
      {"html characters escaped", std::nullopt, nlohmann::json{{"error", "a & <b>"}}, std::nullopt,
       R"({"error":"a \u0026 \u003cb\u003e"})"},
      {"not encodable stored as NULL", 5ms, nlohmann::json{{"price", nan}}, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    catalogue::testing::TempCatalogue cat;
    IntegrationLog integration_log(*cat.db);
    ASSERT_TRUE(integration_log.write(1, "success", "Tools & more", c.duration, c.details));
    const auto row = only_row(*cat.db);
    EXPECT_EQ(row.message, "Tools & more");
    EXPECT_EQ(row.duration, c.want_duration);
    EXPECT_EQ(row.error, c.want_error);
  }
}

TEST(IntegrationLogTest, ARunsWriterMarksItsLinesAndThePlainWriterDoesNot) {
  catalogue::testing::TempCatalogue cat;
  IntegrationLog integration_log(*cat.db);
  ASSERT_TRUE(integration_log.for_run(42).write(1, "info", "in the run"));
  ASSERT_TRUE(integration_log.write(1, "info", "outside"));
  ASSERT_TRUE(integration_log.for_run(0).write(1, "info", "no record"));

  std::vector<std::string> marks;
  ASSERT_TRUE(cat.db->run([&](catalogue::Conn& conn) {
    return conn.query(
        "SELECT message, quote(run_id) FROM integration_logs ORDER BY id",
        [&](const catalogue::Row& row) { marks.push_back(row.text(0) + "=" + row.text(1)); });
  }));
  EXPECT_EQ(marks, (std::vector<std::string>{"in the run=42", "outside=NULL", "no record=NULL"}));
}

TEST(IntegrationLogTest, InsertFailureIsReturned) {
  catalogue::testing::TempCatalogue cat;
  IntegrationLog integration_log(*cat.db);
  ASSERT_TRUE(cat.db->close());
  EXPECT_FALSE(integration_log.write(1, "info", "x"));
  EXPECT_FALSE(integration_log.for_run(3).write(1, "info", "x"));
}

}  // namespace
}  // namespace kestrova::engine
