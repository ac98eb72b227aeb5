#include "sources/product_upsert.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sources/testing/staging_catalogue.h"

namespace kestrova::sources {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const ProductUpsert kNameUpsert{
    .columns = {"wholesaler_id", "wholesaler_product_id", "name", "stock"},
    .update_on_conflict = {"name"},
};

struct Row {
  std::string id;
  std::string name;
  int stock = 0;
};

Status write(catalogue::Db& db, std::int32_t wholesaler_id, const std::vector<Row>& rows) {
  return upsert_products(db, kNameUpsert, rows.size(), [&](RowBinder& bind, std::size_t i) {
    bind(wholesaler_id)(rows[i].id)(rows[i].name)(rows[i].stock);
  });
}

std::vector<Row> numbered_rows(int count) {
  std::vector<Row> rows;
  for (int i = 1; i <= count; ++i) rows.push_back({fmt::format("p{}", i), fmt::format("n{}", i)});
  return rows;
}

TEST(ProductUpsertTest, WritesAtMostAHundredRowsPerStatement) {
  struct Case {
    int rows;
    std::vector<std::int64_t> statements;
  };
  for (const Case& c :
       {Case{1, {1}}, Case{100, {100}}, Case{101, {100, 1}}, Case{250, {100, 100, 50}}}) {
    testing::StagingCatalogue catalogue;
    const auto wholesaler = catalogue.add_wholesaler("w", "aw_narzedzia_json");
    testing::StatementLog statements(catalogue);
    ASSERT_TRUE(write(*catalogue.db, wholesaler, numbered_rows(c.rows)));
    EXPECT_EQ(statements.statement_sizes(), c.statements) << c.rows << " rows";
    EXPECT_EQ(catalogue.products(wholesaler).size(), static_cast<std::size_t>(c.rows));
  }
}

TEST(ProductUpsertTest, AFailingStatementLeavesNoRowOfTheCall) {
  testing::StagingCatalogue catalogue;
  const auto wholesaler = catalogue.add_wholesaler("w", "aw_narzedzia_json");
  // The first row of the third statement is refused.
  catalogue.exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.products WHEN NEW.wholesaler_product_id = "
      "'p201' BEGIN SELECT RAISE(ABORT, 'refused p201'); END;");

  const auto written = write(*catalogue.db, wholesaler, numbered_rows(250));

  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().message(), HasSubstr("refused p201"));
  EXPECT_TRUE(catalogue.products(wholesaler).empty());
}

TEST(ProductUpsertTest, ConflictUpdatesOnlyTheNamedColumnsAndTheLaterRowWins) {
  testing::StagingCatalogue catalogue;
  const auto wholesaler = catalogue.add_wholesaler("w", "aw_narzedzia_json");
  const auto other = catalogue.add_wholesaler("other", "aw_narzedzia_json");
  ASSERT_TRUE(write(*catalogue.db, wholesaler, {{"a", "first", 5}}));
  ASSERT_TRUE(write(*catalogue.db, other, {{"a", "other's", 9}}));
  const auto id = catalogue.products(wholesaler).at(0).id;

  ASSERT_TRUE(
      write(*catalogue.db, wholesaler, {{"a", "second", 7}, {"b", "new", 1}, {"a", "third", 8}}));

  const auto rows = catalogue.products(wholesaler);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].name, "third");
  EXPECT_EQ(rows[0].stock, 5) << "stock is not among the columns updated on conflict";
  EXPECT_EQ(rows[1].name, "new");
  EXPECT_EQ(catalogue.products(other).at(0).name, "other's");
}

TEST(ProductUpsertTest, CallStampReachesEveryRowOfTheCallAndNoOther) {
  testing::StagingCatalogue catalogue;
  const auto wholesaler = catalogue.add_wholesaler("w", "aw_narzedzia_json");
  const auto other = catalogue.add_wholesaler("other", "aw_narzedzia_json");
  const auto stamped_write = [&](std::int32_t id, const std::vector<Row>& rows,
                                 std::string_view stamp_value) {
    const CallStamp stamp{
        .column = "updated_at",
        .value = stamp_value,
        .wholesaler_id = id,
        .product_id = [&](std::size_t i) -> std::string_view { return rows[i].id; }};
    return upsert_products(
        *catalogue.db,
        {.columns = {"wholesaler_id", "wholesaler_product_id", "name", "updated_at"},
         .update_on_conflict = {"name"}},
        rows.size(),
        [&](RowBinder& bind, std::size_t i) { bind(id)(rows[i].id)(rows[i].name)(stamp_value); },
        &stamp);
  };
  ASSERT_TRUE(stamped_write(wholesaler, {{"a", "a1"}, {"b", "b1"}}, "2025-03-01 10:00:00+00:00"));
  ASSERT_TRUE(stamped_write(other, {{"a", "other's"}}, "2025-03-01 10:00:00+00:00"));

  // 150 rows: the stamp is written after each of the two statements.
  std::vector<Row> rows = numbered_rows(148);
  rows.push_back({"a", "a2"});
  rows.push_back({"a", "a3"});
  ASSERT_TRUE(stamped_write(wholesaler, rows, "2025-03-02 10:00:00+00:00"));

  const auto written = catalogue.products(wholesaler);
  ASSERT_EQ(written.size(), 150u);
  for (const auto& row : written) {
    const bool untouched = row.wholesaler_product_id == "b";
    EXPECT_EQ(common::format_catalogue_time(row.updated_at.value()),
              untouched ? "2025-03-01 10:00:00+00:00" : "2025-03-02 10:00:00+00:00")
        << row.wholesaler_product_id;
    if (row.wholesaler_product_id == "a") {
      EXPECT_EQ(row.name, "a3");
    }
  }
  EXPECT_EQ(common::format_catalogue_time(catalogue.products(other).at(0).updated_at.value()),
            "2025-03-01 10:00:00+00:00");
}

}  // namespace
}  // namespace kestrova::sources
