/*
 * Exercises upsert_products against a temporary catalogue: how rows are split into statements,
 * what a failure leaves behind, what a conflict changes, which ids are reported and which column
 * sets are refused. A test adds a wholesaler, sends StagedRow values through a row binder, then
 * reads the table back as Product records and compares. The binder and the column list must agree
 * on order, because values are matched to columns by position alone. Tests share no catalogue, so
 * ids and row counts start afresh in each one.
 */
#include "catalogue/product_upsert.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/record_ops.h"
#include "catalogue/testing/temp_catalogue.h"

namespace kestrova::catalogue {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// stock is inserted but left out of update_on_conflict, so a repeated pair keeps the stock first
// stored. The conflict test depends on that difference.
const ProductUpsert kNameUpsert{
    .columns = {"wholesaler_id", "wholesaler_product_id", "name", "stock"},
    .update_on_conflict = {"name"},
};

// A catalogue with the helpers these tests stand on.
struct UpsertCatalogue : testing::TempCatalogue {
  // Throws instead of returning an error, so a broken setup fails the test at once through
  // GoogleTest's exception handling. The record is a named variable because insert takes it by
  // reference and writes the id and timestamps back into it.
  std::int32_t add_wholesaler(const std::string& name) {
    Wholesaler row{.name = name, .type = "aw_narzedzia_json", .config = "{}"};
    auto id = insert(*db, row);
    if (!id) throw std::runtime_error(id.error().message());
    return *id;
  }
  // The wholesaler's rows in id order.
  std::vector<Product> products(std::int32_t wholesaler_id) {
    // The id order lets tests address rows by position: in a fresh table the row inserted first is
    // at index 0.
    auto rows = db->run([&](Conn& conn) {
      return select<Product>(conn, "WHERE wholesaler_id = ? ORDER BY id", wholesaler_id);
    });
    if (!rows) throw std::runtime_error(rows.error().message());
    return *rows;
  }
  // Runs raw SQL for setup that the record functions do not offer, such as creating a trigger.
  void exec(const std::string& sql) {
    auto done = db->run([&](Conn& conn) { return conn.exec(sql); });
    if (!done) throw std::runtime_error(done.error().message());
  }
};

// stock has a default, so tests that do not look at it can write a row as just {id, name}.
struct StagedRow {
  std::string id;
  std::string name;
  int stock = 0;
};

// Writes the rows through the Db overload, which opens its own transaction. Each call on the
// binder moves to the next parameter, so the chain has to follow the order of kNameUpsert.columns:
// wholesaler, product id, name, stock.
Status write(Db& db, std::int32_t wholesaler_id, const std::vector<StagedRow>& rows) {
  return upsert_products(db, kNameUpsert, rows.size(), [&](RowBinder& bind, std::size_t i) {
    bind(wholesaler_id)(rows[i].id)(rows[i].name)(rows[i].stock);
  });
}

// Numbering starts at 1, so row index 200 holds "p201". With 100 rows to a statement that is the
// first row of the third one. The ids are distinct, so these rows never conflict with each other.
std::vector<StagedRow> numbered_rows(int count) {
  std::vector<StagedRow> rows;
  for (int i = 1; i <= count; ++i) rows.push_back({fmt::format("p{}", i), fmt::format("n{}", i)});
  return rows;
}

TEST(ProductUpsertTest, WritesAtMostAHundredRowsPerStatement) {
  struct Case {
    int rows;
    std::vector<std::int64_t> statements;
  };
  // The sizes sit around the limit: 100 rows still fit one statement, 101 spill a single row into
  // a second, and 250 end with a partly filled third.
  for (const Case& c :
       {Case{1, {1}}, Case{100, {100}}, Case{101, {100, 1}}, Case{250, {100, 100, 50}}}) {
    // A new catalogue for each case keeps the writes plain inserts. With a shared one, p1 would
    // already exist from the first case and later cases would update it.
    UpsertCatalogue catalogue;
    const auto wholesaler = catalogue.add_wholesaler("w");
    testing::StatementLog statements(catalogue);
    ASSERT_TRUE(write(*catalogue.db, wholesaler, numbered_rows(c.rows)));
    EXPECT_EQ(statements.statement_sizes(), c.statements) << c.rows << " rows";
    EXPECT_EQ(catalogue.products(wholesaler).size(), static_cast<std::size_t>(c.rows));
  }
}

TEST(ProductUpsertTest, AFailingStatementLeavesNoRowOfTheCall) {
  UpsertCatalogue catalogue;
  const auto wholesaler = catalogue.add_wholesaler("w");
  // The first row of the third statement is refused.
  catalogue.exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.products WHEN NEW.wholesaler_product_id = "
      "'p201' BEGIN SELECT RAISE(ABORT, 'refused p201'); END;");

  // RAISE(ABORT) undoes only the statement that hit it, so the 200 rows of the first two
  // statements disappear only if the surrounding transaction is rolled back. A TEMP trigger
  // belongs to one connection, so the test also relies on exec and this write using the same one.
  const auto written = write(*catalogue.db, wholesaler, numbered_rows(250));

  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().message(), HasSubstr("refused p201"));
  EXPECT_TRUE(catalogue.products(wholesaler).empty());
}

TEST(ProductUpsertTest, ConflictUpdatesOnlyTheNamedColumnsAndTheLaterRowWins) {
  UpsertCatalogue catalogue;
  const auto wholesaler = catalogue.add_wholesaler("w");
  const auto other = catalogue.add_wholesaler("other");
  ASSERT_TRUE(write(*catalogue.db, wholesaler, {{"a", "first", 5}}));
  ASSERT_TRUE(write(*catalogue.db, other, {{"a", "other's", 9}}));
  // Taken before the second write to show that a conflict updates the row in place. Deleting and
  // inserting again could give the product a new id and break references to it.
  const auto id = catalogue.products(wholesaler).at(0).id;

  // "a" occurs twice within one statement. Its name goes from "first" to "second" to "third",
  // while the offered stocks 7 and 8 are both ignored and 5 stays.
  ASSERT_TRUE(
      write(*catalogue.db, wholesaler, {{"a", "second", 7}, {"b", "new", 1}, {"a", "third", 8}}));

  const auto rows = catalogue.products(wholesaler);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].name, "third");
  EXPECT_EQ(rows[0].stock, 5) << "stock is not among the columns updated on conflict";
  EXPECT_EQ(rows[1].name, "new");
  // The conflict key is the pair, so the same product id under another wholesaler is a separate
  // row.
  EXPECT_EQ(catalogue.products(other).at(0).name, "other's");
}

TEST(ProductUpsertTest, InTheCallersTransactionEveryWrittenRowsIdComesBack) {
  UpsertCatalogue catalogue;
  const auto wholesaler = catalogue.add_wholesaler("w");
  // p150 exists before the transaction, so its id must come back from an update rather than an
  // insert.
  ASSERT_TRUE(write(*catalogue.db, wholesaler, {{"p150", "before"}}));
  std::vector<StagedRow> rows = numbered_rows(250);
  // p7 now stands at indexes 6 and 250, which fall into different calls below, so it is reported
  // once by each.
  rows.push_back({"p7", "again"});

  std::map<std::string, std::int32_t> written;
  std::size_t reports = 0;
  const auto done = catalogue.db->transaction([&](Conn& conn) -> Status {
    // The 251 rows go out in calls of 120, 120 and 11. Since 120 exceeds the statement limit, a
    // full call also needs two statements, and ids must be reported from both.
    for (std::size_t first = 0; first < rows.size(); first += 120) {
      const std::size_t count = std::min<std::size_t>(120, rows.size() - first);
      auto part = upsert_products(
          conn, kNameUpsert, count,
          [&](RowBinder& bind, std::size_t i) {
            // i restarts at 0 in each call, so first has to be added to reach the right row. In
            // the third call, i = 10 means rows[250], the second p7.
            const StagedRow& row = rows[first + i];
            bind(wholesaler)(row.id)(row.name)(row.stock);
          },
          nullptr,
          [&](std::string_view product_id, std::int32_t id) {
            ++reports;
            // The key is copied into a string so that the map does not depend on how long the view
            // stays valid.
            written[std::string(product_id)] = id;
          });
      if (!part) return part;
    }
    return {};
  });
  ASSERT_TRUE(done) << done.error().message();

  // Inserted and updated rows alike, p7 twice.
  EXPECT_EQ(reports, rows.size());
  std::map<std::string, std::int32_t> stored;
  for (const Product& product : catalogue.products(wholesaler)) {
    stored[product.wholesaler_product_id] = product.id;
  }
  // Both maps hold 250 entries although there were 251 reports, because the two reports for p7
  // share a key and must carry the same id.
  EXPECT_EQ(written, stored);
}

TEST(ProductUpsertTest, CallStampReachesEveryRowOfTheCallAndNoOther) {
  UpsertCatalogue catalogue;
  const auto wholesaler = catalogue.add_wholesaler("w");
  const auto other = catalogue.add_wholesaler("other");
  // The stamp value is passed twice: bound as the fourth column for rows that are new, and through
  // CallStamp for rows that already exist. The lambdas refer to rows and the views point into its
  // strings, so rows must live until upsert_products returns.
  const auto stamped_write = [&](std::int32_t id, const std::vector<StagedRow>& rows,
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
  // The other wholesaler gets the same product id with the older stamp, to catch a stamp that
  // matches on product id alone.
  ASSERT_TRUE(stamped_write(other, {{"a", "other's"}}, "2025-03-01 10:00:00+00:00"));

  // 150 rows: the stamp is written after each of the two statements.
  std::vector<StagedRow> rows = numbered_rows(148);
  // Both "a" rows land at indexes 148 and 149, in the second statement, so the name must end as
  // "a3".
  rows.push_back({"a", "a2"});
  rows.push_back({"a", "a3"});
  ASSERT_TRUE(stamped_write(wholesaler, rows, "2025-03-02 10:00:00+00:00"));

  const auto written = catalogue.products(wholesaler);
  // The 148 numbered rows plus "a" and "b"; the repeated "a" adds none.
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

// Column names cannot be bound as SQL parameters, so they must be checked before a statement is
// built. The exact messages also fix the order of checks: in the first case "name" is updated but
// not inserted, yet the unknown column is the error expected.
TEST(ProductUpsertTest, ColumnSetsThatBreakTheRulesAreRefusedBeforeAnyWrite) {
  struct Case {
    const char* name;
    ProductUpsert upsert;
    // Without a value the call gets a null stamp pointer, so the stamp rules do not come into
    // play.
    std::optional<std::string_view> stamp;
    std::string want;
  };
  const Case cases[] = {
      {"an unknown column",
       {.columns = {"wholesaler_id", "wholesaler_product_id", "name; DROP TABLE products"},
        .update_on_conflict = {"name"}},
       std::nullopt,
       "product upsert: not a products column: name; DROP TABLE products"},
      {"the id",
       {.columns = {"id", "wholesaler_id", "wholesaler_product_id", "name"},
        .update_on_conflict = {"name"}},
       std::nullopt,
       "product upsert: not a products column: id"},
      {"a column twice",
       {.columns = {"wholesaler_id", "wholesaler_product_id", "name", "name"},
        .update_on_conflict = {"name"}},
       std::nullopt,
       "product upsert: column inserted twice: name"},
      {"no source key",
       {.columns = {"wholesaler_id", "name"}, .update_on_conflict = {"name"}},
       std::nullopt,
       "product upsert: key column not inserted: wholesaler_product_id"},
      {"a key column updated",
       {.columns = {"wholesaler_id", "wholesaler_product_id", "name"},
        .update_on_conflict = {"name", "wholesaler_id"}},
       std::nullopt,
       "product upsert: key column updated: wholesaler_id"},
      {"nothing to update",
       {.columns = {"wholesaler_id", "wholesaler_product_id", "name"}, .update_on_conflict = {}},
       std::nullopt,
       "product upsert: no column to update"},
      {"an update that is not inserted",
       {.columns = {"wholesaler_id", "wholesaler_product_id", "name"},
        .update_on_conflict = {"stock"}},
       std::nullopt,
       "product upsert: updated column not inserted: stock"},
      {"a stamp that is not inserted",
       {.columns = {"wholesaler_id", "wholesaler_product_id", "name"},
        .update_on_conflict = {"name"}},
       "updated_at",
       "product upsert: stamp column not inserted: updated_at"},
      {"a stamp that is also updated",
       {.columns = {"wholesaler_id", "wholesaler_product_id", "name", "updated_at"},
        .update_on_conflict = {"name", "updated_at"}},
       "updated_at",
       "product upsert: stamp column also updated: updated_at"},
  };
  // One catalogue serves all the cases because none may write; the check after the loop covers
  // them together.
  UpsertCatalogue catalogue;
  const auto wholesaler = catalogue.add_wholesaler("w");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CallStamp> stamp;
    if (c.stamp) {
      stamp = CallStamp{.column = *c.stamp,
                        .value = "2025-03-01 10:00:00+00:00",
                        .wholesaler_id = wholesaler,
                        .product_id = [](std::size_t) -> std::string_view { return "a"; }};
    }
    // Set by the row callback, so it shows that the refusal came before a row was asked for its
    // values.
    bool bound = false;
    const auto written = upsert_products(
        *catalogue.db, c.upsert, 1, [&](RowBinder&, std::size_t) { bound = true; },
        stamp ? &*stamp : nullptr);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), c.want);
    EXPECT_FALSE(bound);
  }
  EXPECT_TRUE(catalogue.products(wholesaler).empty());
}

}  // namespace
}  // namespace kestrova::catalogue
