/*
 * Writes products in bulk, inserting new ones and updating chosen columns of those whose
 * wholesaler and product key already exist. The column lists are checked first, then the rows are
 * cut into statements of at most kRowsPerStatement, and the caller's bind fills in each row. With
 * a stamp, each statement is followed by a second one that marks the same products. The Db
 * overload wraps all of this in one transaction; the Conn overload opens none, so a caller that
 * needs all or nothing must bring its own.
 */
#include "catalogue/product_upsert.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "catalogue/table.h"

namespace kestrova::catalogue {
namespace {

constexpr std::string_view kWholesalerId = "wholesaler_id";
constexpr std::string_view kWholesalerProductId = "wholesaler_product_id";

// The id column is refused, as the database assigns it.
bool is_product_column(std::string_view name) {
  return std::ranges::any_of(RecordTable<Product>::fields(), [&](const Field<Product>& field) {
    return field.column.name == name && field.column.type != ColumnType::kId;
  });
}

bool contains(const std::vector<std::string_view>& columns, std::string_view name) {
  return std::ranges::find(columns, name) != columns.end();
}

// The names go into the SQL text, so each must be a column of the table.
Status check_columns(const ProductUpsert& upsert, const CallStamp* stamp) {
  auto refuse = [](std::string_view what, std::string_view column) {
    return fail(fmt::format("product upsert: {}: {}", what, column));
  };
  for (std::size_t i = 0; i < upsert.columns.size(); ++i) {
    const std::string_view column = upsert.columns[i];
    if (!is_product_column(column)) return refuse("not a products column", column);
    // Searches only the names before position i. For sku, ean, sku the third finds the first and
    // is refused.
    if (std::find(upsert.columns.begin(), upsert.columns.begin() + i, column) !=
        upsert.columns.begin() + i) {
      return refuse("column inserted twice", column);
    }
  }
  // The key pair is the conflict target in the SQL, so it has to be inserted, and it stays as it
  // is on a row that is updated.
  for (std::string_view key : {kWholesalerId, kWholesalerProductId}) {
    if (!contains(upsert.columns, key)) return refuse("key column not inserted", key);
    if (contains(upsert.update_on_conflict, key)) return refuse("key column updated", key);
  }
  if (upsert.update_on_conflict.empty()) return fail("product upsert: no column to update");
  for (std::string_view column : upsert.update_on_conflict) {
    if (!contains(upsert.columns, column)) return refuse("updated column not inserted", column);
  }
  // The stamp column is inserted with new rows but may not be among the updated ones, so on
  // existing rows write_stamp alone changes it.
  if (stamp != nullptr) {
    if (!contains(upsert.columns, stamp->column)) {
      return refuse("stamp column not inserted", stamp->column);
    }
    if (contains(upsert.update_on_conflict, stamp->column)) {
      return refuse("stamp column also updated", stamp->column);
    }
  }
  return {};
}

// For two columns and two rows the values read (?, ?), (?, ?). In the assignments, excluded is the
// row that ran into the existing one, so the new value wins.
std::string upsert_sql(const ProductUpsert& upsert, std::size_t rows, bool returning) {
  const std::string one_row = fmt::format(
      "({})", fmt::join(std::vector<std::string_view>(upsert.columns.size(), "?"), ", "));
  std::vector<std::string> assignments;
  assignments.reserve(upsert.update_on_conflict.size());
  for (std::string_view column : upsert.update_on_conflict) {
    assignments.push_back(fmt::format("{0} = excluded.{0}", column));
  }
  return fmt::format(
      "INSERT INTO products ({}) VALUES {} ON CONFLICT(wholesaler_id, wholesaler_product_id) DO "
      "UPDATE SET {}{}",
      fmt::join(upsert.columns, ", "), fmt::join(std::vector<std::string>(rows, one_row), ", "),
      fmt::join(assignments, ", "), returning ? " RETURNING wholesaler_product_id, id" : "");
}

// Sets the stamp on the rows of one statement's pairs that hold another value.
std::string stamp_sql(const CallStamp& stamp, std::size_t rows) {
  // SQLite numbers a plain ? one above the highest number so far, so the keys start at ?3. IS NOT
  // also holds for NULL, where <> would pass over a row never stamped, and rows that already have
  // the value are not written again.
  return fmt::format(
      "UPDATE products SET {0} = ?1 WHERE wholesaler_id = ?2 AND wholesaler_product_id IN ({1}) "
      "AND {0} IS NOT ?1",
      stamp.column, fmt::join(std::vector<std::string_view>(rows, "?"), ", "));
}

Status write_stamp(Conn& conn, const CallStamp& stamp, std::size_t first, std::size_t rows) {
  auto statement = conn.prepare_cached(stamp_sql(stamp, rows));
  if (!statement) return fail(statement.error());
  statement->bind(1, stamp.value).bind(2, stamp.wholesaler_id);
  for (std::size_t row = 0; row < rows; ++row) {
    statement->bind(static_cast<int>(row) + 3, stamp.product_id(first + row));
  }
  return statement->run();
}

}  // namespace

Status upsert_products(Conn& conn, const ProductUpsert& upsert, std::size_t row_count,
                       const BindRow& bind, const CallStamp* stamp, const OnWritten& on_written) {
  if (auto checked = check_columns(upsert, stamp); !checked) return checked;
  const int columns = static_cast<int>(upsert.columns.size());
  const bool returning = static_cast<bool>(on_written);
  // Statements come from the catalogue's statement cache: a fetch writes
  // hundreds of pages with the same few statements, and compiling one of
  // hundreds of parameters costs more than running it.
  std::optional<Statement> full;
  // Full statements share one SQL text and one prepared statement. Only a shorter last batch needs
  // its own, so two and a half batches take two runs of full and one of partial.
  for (std::size_t first = 0; first < row_count; first += kRowsPerStatement) {
    const std::size_t rows = std::min(kRowsPerStatement, row_count - first);
    std::optional<Statement> partial;
    Statement* statement = nullptr;
    if (rows == kRowsPerStatement) {
      if (!full) {
        auto prepared = conn.prepare_cached(upsert_sql(upsert, rows, returning));
        if (!prepared) return fail(prepared.error());
        full.emplace(std::move(*prepared));
      } else {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        full->reset();
      }
      statement = &*full;
    } else {
      auto prepared = conn.prepare_cached(upsert_sql(upsert, rows, returning));
      if (!prepared) return fail(prepared.error());
      partial.emplace(std::move(*prepared));
      statement = &*partial;
    }
    for (std::size_t row = 0; row < rows; ++row) {
      // Parameters count from 1 across the whole statement: with three columns, the row at index 2
      // starts at parameter 7.
      RowBinder binder(*statement, static_cast<int>(row) * columns + 1);
      bind(binder, first + row);
    }
    // Without RETURNING the first step already ends the loop. With it, each step gives one written
    // row, inserted or updated, and the key is passed along with the id because SQLite promises no
    // order for these rows.
    for (;;) {
      auto row = statement->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      if (returning) on_written(statement->row().text(0), statement->row().int32(1));
    }
    // Has to follow the upsert, and covers the same rows, from first on.
    if (stamp != nullptr) {
      if (auto done = write_stamp(conn, *stamp, first, rows); !done) return done;
    }
  }
  return {};
}

Status upsert_products(Db& db, const ProductUpsert& upsert, std::size_t row_count,
                       const BindRow& bind, const CallStamp* stamp) {
  // Checked before the test for zero rows, so a wrong column list is reported even when there is
  // nothing to write, and no transaction is opened for either case.
  if (auto checked = check_columns(upsert, stamp); !checked) return checked;
  if (row_count == 0) return {};
  return db.transaction(
      [&](Conn& conn) { return upsert_products(conn, upsert, row_count, bind, stamp); },
      upsert.durability);
}

}  // namespace kestrova::catalogue
