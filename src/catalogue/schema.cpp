#include "catalogue/schema.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "catalogue/table.h"

namespace kestrova::catalogue {

namespace {

struct IndexDef {
  std::string_view name;
  std::vector<std::string_view> columns;
  bool unique = false;
};

// A reference to the id of another table, without ON DELETE/UPDATE actions:
// deleting a referenced row is refused.
struct ForeignKeyDef {
  std::string_view column;
  std::string_view parent;
};

struct TableDef {
  std::string_view name;
  std::vector<ColumnDef> columns;
  std::vector<ForeignKeyDef> foreign_keys;
  std::vector<IndexDef> indexes;
};

template <typename R>
TableDef table(std::vector<ForeignKeyDef> foreign_keys, std::vector<IndexDef> indexes) {
  return {RecordTable<R>::name(), column_defs<R>(), std::move(foreign_keys), std::move(indexes)};
}

// In creation order: a referenced table before the table that refers to it.
// Besides the unique indexes, the indexes serve the paged lists (newest
// first), the per-integration reads and the foreign-key checks that a delete
// of a referenced row makes.
std::vector<TableDef> catalogue_tables() {
  std::vector<TableDef> tables;
  tables.push_back(table<Wholesaler>({}, {{"idx_wholesalers_name", {"name"}, true}}));
  tables.push_back(table<Platform>({}, {}));
  tables.push_back(table<PriceTier>({}, {}));
  tables.push_back(table<Integration>({{"wholesaler_id", "wholesalers"},
                                       {"platform_id", "platforms"},
                                       {"price_tier_id", "price_tiers"}},
                                      {{"idx_integrations_wholesaler_id", {"wholesaler_id"}},
                                       {"idx_integrations_platform_id", {"platform_id"}},
                                       {"idx_integrations_price_tier_id", {"price_tier_id"}}}));
  tables.push_back(table<Product>(
      {}, {{"idx_product_unique", {"wholesaler_id", "wholesaler_product_id"}, true},
           {"idx_products_updated_at", {"updated_at"}},
           {"idx_products_wholesaler_updated_at", {"wholesaler_id", "updated_at"}},
           // Every column the product list filters on, in list order: a
           // "contains" filter scans this narrow index instead of the table.
           {"idx_products_list_filters",
            {"updated_at", "wholesaler_id", "name", "sku", "ean", "wholesaler_product_id"}}}));
  tables.push_back(table<IntegrationProduct>(
      {{"product_id", "products"}},
      {{"idx_integration_product", {"integration_id", "product_id"}, true},
       {"idx_integration_products_product_id", {"product_id"}},
       {"idx_integration_products_integration_created_at", {"integration_id", "created_at"}}}));
  tables.push_back(table<Setting>({}, {{"idx_settings_key", {"key"}, true}}));
  tables.push_back(table<IntegrationLog>(
      {}, {{"idx_integration_logs_created_at", {"created_at"}},
           {"idx_integration_logs_integration_created_at", {"integration_id", "created_at"}},
           {"idx_integration_logs_level_created_at", {"level", "created_at"}},
           {"idx_integration_logs_run_id", {"run_id", "id"}}}));
  // The run a line belongs to (run_records.h). Not part of the record, so the
  // log lists answer as before; NULL for lines written outside a run.
  tables.back().columns.push_back({"run_id", ColumnType::kInteger});
  // The picture addresses a shop adapter uploaded to each shop product, so a
  // later run uploads only new ones. Its SQL lives with the adapter; no
  // foreign key, so deleting a platform is refused no more than before.
  tables.push_back(
      {"platform_images",
       {{"id", ColumnType::kId},
        {"platform_id", ColumnType::kInteger},
        {"shop_product_id", ColumnType::kInteger},
        {"url", ColumnType::kText},
        {"image_id", ColumnType::kInteger},
        {"created_at", ColumnType::kDatetime}},
       {},
       {{"idx_platform_images_unique", {"platform_id", "shop_product_id", "url"}, true}}});
  // How many products an integration's last accepted fetch returned, for the
  // shrink guard of the next run (fetch_counts.h).
  tables.push_back({"integration_fetch_counts",
                    {{"id", ColumnType::kId},
                     {"integration_id", ColumnType::kInteger},
                     {"fetched_count", ColumnType::kInteger},
                     {"updated_at", ColumnType::kDatetime}},
                    {},
                    {{"idx_integration_fetch_counts_unique", {"integration_id"}, true}}});
  // The stock a PrestaShop sync last set per product, so that products which
  // leave the supplier's offer can be found and zeroed (sent_stock.h). The
  // mapping rows stay IdoSell's alone.
  tables.push_back(
      {"prestashop_sent_stock",
       {{"id", ColumnType::kId},
        {"integration_id", ColumnType::kInteger},
        {"product_id", ColumnType::kInteger},
        {"shop_product_id", ColumnType::kInteger},
        {"stock", ColumnType::kInteger},
        {"updated_at", ColumnType::kDatetime},
        // The price last sent; NULL for rows of older versions.
        {"price", ColumnType::kReal}},
       {},
       {{"idx_prestashop_sent_stock_unique", {"integration_id", "product_id"}, true}}});
  // One row per integration run or preview (run_records.h).
  tables.push_back({"runs",
                    {{"id", ColumnType::kId},
                     {"integration_id", ColumnType::kInteger},
                     {"trigger", ColumnType::kText},
                     {"outcome", ColumnType::kText},
                     {"started_at", ColumnType::kDatetime},
                     {"ended_at", ColumnType::kDatetime},
                     {"fetched", ColumnType::kInteger},
                     {"created", ColumnType::kInteger},
                     {"updated", ColumnType::kInteger},
                     {"zeroed", ColumnType::kInteger},
                     {"failed", ColumnType::kInteger},
                     {"requests", ColumnType::kInteger},
                     {"message", ColumnType::kText},
                     {"price_updates", ColumnType::kInteger},
                     {"stock_updates", ColumnType::kInteger},
                     {"price_stock_updates", ColumnType::kInteger}},
                    {},
                    {{"idx_runs_integration_id", {"integration_id", "id"}}}});
  // What a run did to each shop product it touched, with the values this
  // program last sent before it. Name, SKU and EAN are copied so the report
  // stays readable when the catalogue product later changes or goes.
  tables.push_back({"run_changes",
                    {{"id", ColumnType::kId},
                     {"run_id", ColumnType::kInteger},
                     {"product_id", ColumnType::kInteger},
                     {"shop_product_id", ColumnType::kText},
                     {"name", ColumnType::kText},
                     {"sku", ColumnType::kText},
                     {"ean", ColumnType::kText},
                     {"kind", ColumnType::kText},
                     {"old_price", ColumnType::kReal},
                     {"new_price", ColumnType::kReal},
                     {"old_stock", ColumnType::kInteger},
                     {"new_stock", ColumnType::kInteger},
                     {"error", ColumnType::kText}},
                    {},
                    // One index, written with every change of a run: it pages a run's
                    // changes in order and, holding the kind, counts and filters them by
                    // kind without reading the rows.
                    {{"idx_run_changes_run", {"run_id", "id", "kind"}}}});
  return tables;
}

std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b,
                            [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// A column as the existing table declares it.
struct ExistingColumn {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_sql;
};

Result<bool> table_exists(Conn& c, std::string_view name) {
  auto n = c.query_value<std::int64_t>(
      "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?", name);
  if (!n) return fail(n.error());
  return *n > 0;
}

Result<std::vector<ExistingColumn>> existing_columns(Conn& c, std::string_view table) {
  std::vector<ExistingColumn> out;
  auto status = c.query(
      "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?) ORDER BY cid",
      [&](const Row& r) {
        out.push_back({r.text(0), r.text(1), r.int64(2) != 0, r.opt_text(3)});
      },
      table);
  if (!status) return fail(status.error());
  return out;
}

Result<bool> has_foreign_key(Conn& c, std::string_view table, const ForeignKeyDef& fk) {
  bool found = false;
  auto status = c.query(
      "SELECT \"from\", \"table\" FROM pragma_foreign_key_list(?)",
      [&](const Row& r) {
        if (same_name(r.text(0), fk.column) && same_name(r.text(1), fk.parent)) {
          found = true;
        }
      },
      table);
  if (!status) return fail(status.error());
  return found;
}

// Whether some unique index of the table covers exactly these columns, in
// order, whatever its name.
Result<bool> has_unique_index(Conn& c, std::string_view table, const IndexDef& index) {
  std::vector<std::string> names;
  auto listed = c.query(
      "SELECT name FROM pragma_index_list(?) WHERE \"unique\" = 1",
      [&](const Row& r) { names.push_back(r.text(0)); }, table);
  if (!listed) return fail(listed.error());
  for (const auto& name : names) {
    std::vector<std::string> columns;
    auto read = c.query(
        "SELECT name FROM pragma_index_info(?) ORDER BY seqno",
        [&](const Row& r) { columns.push_back(r.text(0)); }, name);
    if (!read) return fail(read.error());
    if (std::ranges::equal(columns, index.columns, [](const std::string& a, std::string_view b) {
          return same_name(a, b);
        })) {
      return true;
    }
  }
  return false;
}

// The CREATE TABLE text under `name`. Columns that the table already has
// keep their NOT NULL and DEFAULT (a layout written by an older version stays
// valid); columns unknown to this version are carried along as they are.
std::string create_table_sql(const TableDef& spec, std::string_view name,
                             const std::vector<ExistingColumn>& existing) {
  std::vector<std::string> parts;
  auto find_existing = [&](std::string_view column) -> const ExistingColumn* {
    for (const auto& e : existing) {
      if (same_name(e.name, column)) return &e;
    }
    return nullptr;
  };
  auto constraints = [](const ExistingColumn* e) {
    std::string out;
    if (e == nullptr) return out;
    if (e->not_null) out += " NOT NULL";
    if (e->default_sql) out += " DEFAULT " + *e->default_sql;
    return out;
  };
  for (const auto& column : spec.columns) {
    std::string part = quoted(column.name) + " " + std::string(declared_type(column.type));
    if (column.type != ColumnType::kId) part += constraints(find_existing(column.name));
    parts.push_back(std::move(part));
  }
  for (const auto& e : existing) {
    bool known = std::ranges::any_of(spec.columns,
                                     [&](const ColumnDef& c) { return same_name(c.name, e.name); });
    if (known) continue;
    std::string part = quoted(e.name);
    if (!e.type.empty()) part += " " + e.type;
    parts.push_back(part + constraints(&e));
  }
  for (const auto& fk : spec.foreign_keys) {
    parts.push_back(fmt::format("CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {}({})",
                                quoted(fmt::format("fk_{}_{}", spec.name, fk.column)),
                                quoted(fk.column), quoted(fk.parent), quoted("id")));
  }
  return fmt::format("CREATE TABLE {} ({})", quoted(name), fmt::join(parts, ","));
}

std::string create_index_sql(std::string_view table, const IndexDef& index) {
  std::vector<std::string> columns;
  for (auto column : index.columns) columns.push_back(quoted(column));
  return fmt::format("CREATE {}INDEX IF NOT EXISTS {} ON {}({})", index.unique ? "UNIQUE " : "",
                     quoted(index.name), quoted(table), fmt::join(columns, ","));
}

Status create_indexes(Conn& c, const TableDef& spec) {
  for (const auto& index : spec.indexes) {
    if (index.unique) {
      auto present = has_unique_index(c, spec.name, index);
      if (!present) return fail(present.error());
      if (*present) continue;
    }
    if (auto done = c.exec(create_index_sql(spec.name, index)); !done) return done;
  }
  return {};
}

// SQLite cannot add a foreign key to a table: build the new table beside the
// old one, copy every row, and swap them, with foreign key enforcement off
// around the whole transaction (SQLite's documented procedure for schema
// changes that ALTER TABLE cannot make).
Status rebuild_table(Conn& c, const TableDef& spec) {
  const std::string rebuilt = std::string(spec.name) + "_rebuild";
  if (auto off = c.exec("PRAGMA foreign_keys = OFF"); !off) return off;
  auto status = c.transaction([&](Conn& t) -> Status {
    auto existing = existing_columns(t, spec.name);
    if (!existing) return fail(existing.error());
    std::vector<std::string> saved_sql;
    auto saved = t.query(
        "SELECT sql FROM sqlite_schema WHERE tbl_name = ? AND type IN ('index', 'trigger') "
        "AND sql IS NOT NULL",
        [&](const Row& r) { saved_sql.push_back(r.text(0)); }, spec.name);
    if (!saved) return saved;
    // The id counter survives, so ids of deleted rows are never handed out again.
    auto sequence =
        t.query_value<std::int64_t>("SELECT seq FROM sqlite_sequence WHERE name = ?", spec.name);
    if (!sequence && !sequence.error().is(ErrorKind::kNotFound)) return fail(sequence.error());

    std::vector<std::string> names;
    for (const auto& e : *existing) names.push_back(quoted(e.name));
    const std::string column_names = fmt::format("{}", fmt::join(names, ","));
    const std::string steps[] = {
        create_table_sql(spec, rebuilt, *existing),
        fmt::format("INSERT INTO {} ({}) SELECT {} FROM {}", quoted(rebuilt), column_names,
                    column_names, quoted(spec.name)),
        fmt::format("DROP TABLE {}", quoted(spec.name)),
        fmt::format("ALTER TABLE {} RENAME TO {}", quoted(rebuilt), quoted(spec.name)),
    };
    for (const auto& sql : steps) {
      if (auto done = t.exec(sql); !done) return done;
    }
    for (const auto& sql : saved_sql) {
      if (auto done = t.exec(sql); !done) return done;
    }
    if (sequence) {
      auto kept = t.execute("UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?",
                            *sequence, spec.name);
      if (!kept) return fail(kept.error());
      if (*kept == 0) {
        auto added = t.execute("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)", spec.name,
                               *sequence);
        if (!added) return fail(added.error());
      }
    }
    return {};
  });
  auto on = c.exec("PRAGMA foreign_keys = ON");
  if (!on) {
    Error not_enabled = wrap("failed to enable foreign keys", on.error());
    if (status) return fail(std::move(not_enabled));
    // The rebuild's own failure is returned; this one must not vanish with it.
    c.log().writef("❌ Schema update failed: {}", not_enabled.message());
  }
  return status;
}

Status complete_table(Conn& c, const TableDef& spec) {
  auto existing = existing_columns(c, spec.name);
  if (!existing) return fail(existing.error());
  for (const auto& column : spec.columns) {
    bool present = std::ranges::any_of(
        *existing, [&](const ExistingColumn& e) { return same_name(e.name, column.name); });
    if (present || column.type == ColumnType::kId) continue;
    auto added = c.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", quoted(spec.name),
                                    quoted(column.name), declared_type(column.type)));
    if (!added) return added;
  }
  for (const auto& fk : spec.foreign_keys) {
    auto present = has_foreign_key(c, spec.name, fk);
    if (!present) return fail(present.error());
    if (!*present) return rebuild_table(c, spec);  // adds every foreign key at once
  }
  return {};
}

Status ensure_table(Conn& c, const TableDef& spec) {
  auto exists = table_exists(c, spec.name);
  if (!exists) return fail(exists.error());
  if (!*exists) {
    if (auto created = c.exec(create_table_sql(spec, spec.name, {})); !created) return created;
  } else if (auto completed = complete_table(c, spec); !completed) {
    return completed;
  }
  return create_indexes(c, spec);
}

}  // namespace

Status ensure_schema(Db& db) {
  return db.run([](Conn& c) -> Status {
    // Every table gets its chance; the first failure is returned and each
    // later one is logged, or it would leave no trace.
    Status first_failure;
    for (const auto& spec : catalogue_tables()) {
      auto done = ensure_table(c, spec);
      if (done) continue;
      Error failure = wrap(fmt::format("failed to ensure table {}", spec.name), done.error());
      if (first_failure) {
        first_failure = fail(std::move(failure));
      } else {
        c.log().writef("❌ Schema update failed: {}", failure.message());
      }
    }
    return first_failure;
  });
}

}  // namespace kestrova::catalogue
