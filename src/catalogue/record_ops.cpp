/*
 * Implements the record operations once for all tables by walking RecordTable<R>::fields(), where
 * each entry knows its column name, how to bind and read its member, and whether that member holds
 * credentials. Writes stamp the caller's record, seal a copy of it and bind from the copy; reads
 * fill a record column by column and then unseal it. SQL text and parameters are built from the
 * same field list, so their order must stay in step. The instantiations at the end make the
 * templates available to other source files.
 */
#include "catalogue/record_ops.h"

#include <algorithm>

#include "catalogue/credentials.h"
#include "catalogue/table.h"

namespace kestrova::catalogue {

namespace {

// Columns with rules of their own: id selects the row and is not assigned by an update, created_at
// is left alone by a full update, and updated_at is set on each write to a table that has it.
constexpr std::string_view kId = "id";
constexpr std::string_view kCreatedAt = "created_at";
constexpr std::string_view kUpdatedAt = "updated_at";

template <typename R>
void stamp_updated(R& record, const common::Timestamp& now) {
  // The requires test lets this compile for records without the member, such as IntegrationLog,
  // where the function does nothing.
  if constexpr (requires { record.updated_at; }) record.updated_at = now;
}

// The record as it goes into the row: credentials sealed.
template <typename R>
Result<R> stored_form(Conn& conn, const R& record) {
  // Sealing works on a copy, so the caller's record keeps its readable credentials after a write.
  R stored = record;
  for (const auto& f : RecordTable<R>::fields()) {
    if (f.sealed_config == nullptr) continue;
    auto sealed = seal_credentials(stored.*f.sealed_config, conn.sealer());
    if (!sealed) return fail(sealed.error());
    stored.*f.sealed_config = std::move(*sealed);
  }
  return stored;
}

// Updates the row with record.id from the given fields. The list must not be empty, since "SET"
// followed directly by "WHERE" is not valid SQL.
template <typename R>
Status write_columns(Conn& conn, R& record, const std::vector<const Field<R>*>& fields) {
  auto stored = stored_form(conn, record);
  if (!stored) return fail(stored.error());
  std::string assignments;
  for (const auto* f : fields) {
    if (!assignments.empty()) assignments += ", ";
    assignments += fmt::format("{} = ?", f->column.name);
  }
  // Cached: a run writes the same column set to row after row.
  auto stmt = conn.prepare_cached(
      fmt::format("UPDATE {} SET {} WHERE id = ?", RecordTable<R>::name(), assignments));
  if (!stmt) return fail(stmt.error());
  int index = 0;
  // Parameters count from 1 in the order the assignments were written, and the id takes the one
  // after them: with two fields, it is parameter 3.
  for (const auto* f : fields) f->bind(*stmt, ++index, *stored);
  stmt->bind(++index, record.id);
  return stmt->run();
}

}  // namespace

template <typename R>
std::string_view table_name() {
  return RecordTable<R>::name();
}

template <typename R>
const std::string& column_list() {
  // Built on the first call for each R and kept until the program ends, so callers may hold on to
  // the reference.
  static const std::string list = [] {
    std::string out;
    for (const auto& f : RecordTable<R>::fields()) {
      if (!out.empty()) out += ", ";
      out += f.column.name;
    }
    return out;
  }();
  return list;
}

template <typename R>
R read_record(Conn& conn, const Row& row) {
  R record;
  int col = 0;
  // Columns are read by position, so the query must select them in field order from column 0,
  // which is the order column_list gives.
  for (const auto& f : RecordTable<R>::fields()) f.read(row, col++, record);
  // A second pass, because unseal_credentials is given record.id and that is certain to be set
  // only after the whole row has been read.
  for (const auto& f : RecordTable<R>::fields()) {
    if (f.sealed_config == nullptr) continue;
    record.*f.sealed_config = unseal_credentials(record.*f.sealed_config, conn.sealer(), conn.log(),
                                                 RecordTable<R>::name(), record.id);
  }
  return record;
}

template <typename R>
Result<R> get(Conn& conn, std::int32_t id) {
  auto rows = select<R>(conn, "WHERE id = ? LIMIT 1", id);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail(not_found_error());
  return std::move(rows->front());
}

template <typename R>
Result<std::vector<R>> list(Conn& conn) {
  return select<R>(conn, "ORDER BY id");
}

template <typename R>
Result<bool> exists(Conn& conn, std::int32_t id) {
  auto found = conn.query_value<std::int64_t>(
      fmt::format("SELECT EXISTS (SELECT 1 FROM {} WHERE id = ?)", RecordTable<R>::name()), id);
  if (!found) return fail(found.error());
  // EXISTS yields a row holding 0 or 1 even when nothing matches, so a missing id is a false
  // result and not an error.
  return *found != 0;
}

template <typename R>
Result<std::int64_t> count_rows(Conn& conn) {
  return conn.query_value<std::int64_t>(
      fmt::format("SELECT count(*) FROM {}", RecordTable<R>::name()));
}

template <typename R>
Result<std::int32_t> insert(Conn& conn, R& record) {
  // One clock reading serves both timestamps, so a new row has created_at equal to updated_at.
  const auto now = common::now_local();
  if constexpr (requires { record.created_at; }) record.created_at = now;
  stamp_updated(record, now);
  // Must follow the stamping, because the values are bound from this copy and not from record.
  auto stored = stored_form(conn, record);
  if (!stored) return fail(stored.error());

  // Keeps pointers to the field entries, so the list returned by fields() has to outlive the loop
  // that collects them.
  std::vector<const Field<R>*> fields;
  for (const auto& f : RecordTable<R>::fields()) {
    // Id 0 lets SQLite assign the next one.
    if (f.column.name == kId && record.id == 0) continue;
    fields.push_back(&f);
  }
  std::string names;
  std::string marks;
  // Names and marks grow together, giving for example "name, type" and "?, ?".
  for (const auto* f : fields) {
    if (!names.empty()) {
      names += ", ";
      marks += ", ";
    }
    names += f->column.name;
    marks += '?';
  }
  auto stmt = conn.prepare_cached(
      fmt::format("INSERT INTO {} ({}) VALUES ({})", RecordTable<R>::name(), names, marks));
  if (!stmt) return fail(stmt.error());
  int index = 0;
  for (const auto* f : fields) f->bind(*stmt, ++index, *stored);
  if (auto done = stmt->run(); !done) return fail(done.error());
  // Read straight after the insert, before another insert on this connection can replace the
  // value. The record's id changes only on success, whereas its timestamps are already set if the
  // insert fails.
  record.id = static_cast<std::int32_t>(conn.last_insert_id());
  return record.id;
}

template <typename R>
Status update(Conn& conn, R& record) {
  stamp_updated(record, common::now_local());
  std::vector<const Field<R>*> fields;
  for (const auto& f : RecordTable<R>::fields()) {
    if (f.column.name != kId && f.column.name != kCreatedAt) fields.push_back(&f);
  }
  return write_columns(conn, record, fields);
}

// The names are all looked up before anything is stamped or written, so an unknown one leaves both
// row and record unchanged.
template <typename R>
Status update_columns(Conn& conn, R& record, std::initializer_list<std::string_view> columns) {
  const auto all = RecordTable<R>::fields();
  std::vector<const Field<R>*> fields;
  for (std::string_view name : columns) {
    auto found =
        std::ranges::find_if(all, [&](const Field<R>& f) { return f.column.name == name; });
    // The id is refused like an unknown column because it picks the row in the WHERE clause.
    // created_at is accepted here, unlike in update.
    if (found == all.end() || name == kId) {
      return fail(fmt::format("unknown column {} of table {}", name, RecordTable<R>::name()));
    }
    // updated_at is appended below, so skipping it here keeps it from being assigned twice.
    if (name != kUpdatedAt) fields.push_back(&*found);
  }
  if constexpr (requires { record.updated_at; }) {
    stamp_updated(record, common::now_local());
    auto updated =
        std::ranges::find_if(all, [](const Field<R>& f) { return f.column.name == kUpdatedAt; });
    // Dereferenced without a check: a record with an updated_at member must also list that column
    // in its fields.
    fields.push_back(&*updated);
  }
  // Reached with no fields when the table has no updated_at and no columns were named; there is
  // nothing to write then.
  if (fields.empty()) return {};
  return write_columns(conn, record, fields);
}

template <typename R>
Status remove(Conn& conn, std::int32_t id) {
  auto done = conn.execute(fmt::format("DELETE FROM {} WHERE id = ?", RecordTable<R>::name()), id);
  if (!done) return fail(done.error());
  return {};
}

// The header only declares these templates, so each record type needs its instantiations here or
// callers fail to link. A new record type needs a line below, and a new operation defined in this
// file needs a line in the macro.
#define KESTROVA_RECORD_OPS(R)                                                           \
  template std::string_view table_name<R>();                                             \
  template const std::string& column_list<R>();                                          \
  template R read_record<R>(Conn&, const Row&);                                          \
  template Result<R> get<R>(Conn&, std::int32_t);                                        \
  template Result<bool> exists<R>(Conn&, std::int32_t);                                  \
  template Result<std::int64_t> count_rows<R>(Conn&);                                    \
  template Result<std::vector<R>> list<R>(Conn&);                                        \
  template Result<std::int32_t> insert<R>(Conn&, R&);                                    \
  template Status update<R>(Conn&, R&);                                                  \
  template Status update_columns<R>(Conn&, R&, std::initializer_list<std::string_view>); \
  template Status remove<R>(Conn&, std::int32_t);

KESTROVA_RECORD_OPS(Wholesaler)
KESTROVA_RECORD_OPS(Platform)
KESTROVA_RECORD_OPS(PriceTier)
KESTROVA_RECORD_OPS(Integration)
KESTROVA_RECORD_OPS(Product)
KESTROVA_RECORD_OPS(IntegrationProduct)
KESTROVA_RECORD_OPS(Setting)
KESTROVA_RECORD_OPS(IntegrationLog)

#undef KESTROVA_RECORD_OPS

}  // namespace kestrova::catalogue
