#pragma once
// Reading and writing whole records, the same way for every table. R is one
// of the records of records.h.
//
// Writes set the timestamps: insert sets created_at and updated_at (where the
// table has it) to common::now_local(), every update sets updated_at; the
// record passed in gets the same values. Credentials in config columns are
// sealed on write and unsealed on read (credentials.h).
//
// Each operation comes in two forms: on a Conn (inside Db::run or
// Db::transaction, to combine with other statements) and on the Db (one
// statement on its own).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "catalogue/db.h"
#include "catalogue/records.h"

namespace kestrova::catalogue {

// The row with that id; common::not_found_error() when there is none.
template <typename R>
Result<R> get(Conn& conn, std::int32_t id);

// Whether a row with that id exists; reads nothing else of it.
template <typename R>
Result<bool> exists(Conn& conn, std::int32_t id);

// The number of rows in the table.
template <typename R>
Result<std::int64_t> count_rows(Conn& conn);

// Every row in ascending id order.
template <typename R>
Result<std::vector<R>> list(Conn& conn);

// Inserts the record (with its id when that is not 0) and returns the new
// id, also stored in record.id.
template <typename R>
Result<std::int32_t> insert(Conn& conn, R& record);

// Writes every column except id and created_at to the row with record.id.
// An id without a row changes nothing and is not an error.
template <typename R>
Status update(Conn& conn, R& record);

// Writes the named columns (and updated_at) to the row with record.id; an
// unknown column name is an error.
template <typename R>
Status update_columns(Conn& conn, R& record, std::initializer_list<std::string_view> columns);

// Deletes the row with that id; no row is not an error. A row that others
// still refer to is refused with a kConstraint error.
template <typename R>
Status remove(Conn& conn, std::int32_t id);

// For hand-written queries: the table's columns in record order, joined by
// ", " ("id, name, type, ..."), and the record read from a row that selected
// them starting at column 0.
template <typename R>
const std::string& column_list();
template <typename R>
R read_record(Conn& conn, const Row& row);
template <typename R>
std::string_view table_name();

// SELECT <column_list> FROM <table> <clauses>, for example
// select<Product>(c, "WHERE wholesaler_id = ? ORDER BY updated_at DESC LIMIT ? OFFSET ?", 3,
// 50, 0).
template <typename R, typename... Args>
Result<std::vector<R>> select(Conn& conn, std::string_view clauses, const Args&... args) {
  std::vector<R> out;
  std::string sql = fmt::format("SELECT {} FROM {} {}", column_list<R>(), table_name<R>(), clauses);
  auto status = conn.query(
      sql, [&](const Row& row) { out.push_back(read_record<R>(conn, row)); }, args...);
  if (!status) return fail(status.error());
  return out;
}

template <typename R>
Result<R> get(Db& db, std::int32_t id) {
  return db.run([&](Conn& c) { return get<R>(c, id); });
}
template <typename R>
Result<std::vector<R>> list(Db& db) {
  return db.run([&](Conn& c) { return list<R>(c); });
}
template <typename R>
Result<std::int32_t> insert(Db& db, R& record) {
  return db.run([&](Conn& c) { return insert<R>(c, record); });
}
template <typename R>
Status update(Db& db, R& record) {
  return db.run([&](Conn& c) { return update<R>(c, record); });
}
template <typename R>
Status update_columns(Db& db, R& record, std::initializer_list<std::string_view> columns) {
  return db.run([&](Conn& c) { return update_columns<R>(c, record, columns); });
}
template <typename R>
Status remove(Db& db, std::int32_t id) {
  return db.run([&](Conn& c) { return remove<R>(c, id); });
}

}  // namespace kestrova::catalogue
