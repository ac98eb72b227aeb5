#include "sources/product_upsert.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestrova::sources {
namespace {

std::string upsert_sql(const ProductUpsert& upsert, std::size_t rows, std::string_view returning) {
  const std::string one_row = fmt::format(
      "({})", fmt::join(std::vector<std::string_view>(upsert.columns.size(), "?"), ", "));
  std::vector<std::string> assignments;
  assignments.reserve(upsert.update_on_conflict.size());
  for (std::string_view column : upsert.update_on_conflict) {
    assignments.push_back(fmt::format("{0} = excluded.{0}", column));
  }
  return fmt::format(
      "INSERT INTO products ({}) VALUES {} ON CONFLICT(wholesaler_id, wholesaler_product_id) DO "
      "UPDATE SET {}{}{}",
      fmt::join(upsert.columns, ", "), fmt::join(std::vector<std::string>(rows, one_row), ", "),
      fmt::join(assignments, ", "), returning.empty() ? "" : " RETURNING ", returning);
}

// Sets the stamp on the rows of one statement's pairs that hold another value.
std::string stamp_sql(const CallStamp& stamp, std::size_t rows) {
  return fmt::format(
      "UPDATE products SET {0} = ?1 WHERE wholesaler_id = ?2 AND wholesaler_product_id IN ({1}) "
      "AND {0} IS NOT ?1",
      stamp.column, fmt::join(std::vector<std::string_view>(rows, "?"), ", "));
}

Status write_stamp(catalogue::Conn& conn, const CallStamp& stamp, std::size_t first,
                   std::size_t rows) {
  auto statement = conn.prepare_cached(stamp_sql(stamp, rows));
  if (!statement) return fail(statement.error());
  statement->bind(1, stamp.value).bind(2, stamp.wholesaler_id);
  for (std::size_t row = 0; row < rows; ++row) {
    statement->bind(static_cast<int>(row) + 3, stamp.product_id(first + row));
  }
  return statement->run();
}

}  // namespace

Status upsert_products(catalogue::Conn& conn, const ProductUpsert& upsert, std::size_t row_count,
                       const BindRow& bind, const CallStamp* stamp, std::string_view returning,
                       const OnReturned& on_returned) {
  const int columns = static_cast<int>(upsert.columns.size());
  // Statements come from the catalogue's statement cache: a fetch writes
  // hundreds of pages with the same few statements, and compiling one of
  // hundreds of parameters costs more than running it.
  std::optional<catalogue::Statement> full;
  for (std::size_t first = 0; first < row_count; first += kRowsPerStatement) {
    const std::size_t rows = std::min(kRowsPerStatement, row_count - first);
    std::optional<catalogue::Statement> partial;
    catalogue::Statement* statement = nullptr;
    if (rows == kRowsPerStatement) {
      if (!full) {
        auto prepared = conn.prepare_cached(upsert_sql(upsert, rows, returning));
        if (!prepared) return fail(prepared.error());
        full.emplace(std::move(*prepared));
      } else {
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
      RowBinder binder(*statement, static_cast<int>(row) * columns + 1);
      bind(binder, first + row);
    }
    for (;;) {
      auto row = statement->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      if (on_returned) on_returned(statement->row());
    }
    if (stamp != nullptr) {
      if (auto done = write_stamp(conn, *stamp, first, rows); !done) return done;
    }
  }
  return {};
}

Status upsert_products(catalogue::Db& db, const ProductUpsert& upsert, std::size_t row_count,
                       const BindRow& bind, const CallStamp* stamp) {
  if (row_count == 0) return {};
  return db.transaction(
      [&](catalogue::Conn& conn) { return upsert_products(conn, upsert, row_count, bind, stamp); },
      upsert.durability);
}

}  // namespace kestrova::sources
