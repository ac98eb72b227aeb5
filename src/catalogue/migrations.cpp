/*
 * Brings older catalogue files up to date in two independent steps, each run on one connection. A
 * step first looks for its marker in settings, then checks whether the tables it needs are there,
 * and only then changes data. The marker is written last, after the change has succeeded, so a
 * failed change is tried again at the next start. A marker that cannot be written is logged but
 * does not fail the step.
 */
#include "catalogue/migrations.h"

#include "common/time_text.h"

namespace kestrova::catalogue {
namespace {

// The quotes belong to the stored value, which is thus a JSON string: ten characters for this one,
// not eight.
constexpr std::string_view kExecuted = R"("executed")";
constexpr std::string_view kSkipped = R"("skipped")";

// True only when the marker row is certainly there; a failed lookup (such as
// a missing settings table) counts as absent.
bool has_marker(Conn& conn, std::string_view key) {
  return conn
      .query_value<std::int64_t>("SELECT id FROM settings WHERE key = ? ORDER BY id LIMIT 1", key)
      .has_value();
}

// False only when the table is certainly missing: a failed lookup counts as
// present, so that what went wrong is still reported by the next step.
bool table_exists(Conn& conn, std::string_view name) {
  auto table = conn.query_value<std::int64_t>(
      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", name);
  return table || !table.error().is(ErrorKind::kNotFound);
}

// A plain insert that does not look for an existing row, so callers must have asked has_marker
// first.
Status insert_marker(Conn& conn, std::string_view key, std::string_view value) {
  const common::Timestamp now = common::now_local();
  auto inserted = conn.execute(
      "INSERT INTO settings (key, schema, value, created_at, updated_at) VALUES (?, NULL, ?, ?, ?)",
      key, Blob{value}, now, now);
  if (!inserted) return fail(inserted.error());
  return {};
}

// Meant to run inside a transaction, since the old table is dropped halfway through. The old rows
// know only the source's key, so the product is found through the integration's wholesaler: if
// integration 1 belongs to wholesaler 5, its key A-1 becomes the id of wholesaler 5's product A-1,
// never that of another wholesaler with the same key. The currency comes from the product, as the
// old mapping had none.
Status rebuild_integration_products(Conn& conn) {
  // The order matters: rows are copied before the old table is dropped, and the new one can take
  // the name only once it is free. The index comes last, on the renamed table. If two copied rows
  // share an integration and a product, creating it fails and so does the whole rebuild.
  constexpr std::string_view kSteps[] = {
      "CREATE TABLE IF NOT EXISTS integration_products_new ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "integration_id INTEGER NOT NULL, "
      "product_id INTEGER NOT NULL, "
      "platform_product_id TEXT DEFAULT '', "
      "price TEXT, currency TEXT, quantity INTEGER, "
      "created_at DATETIME, updated_at DATETIME)",

      "INSERT INTO integration_products_new "
      "(id, integration_id, product_id, platform_product_id, price, currency, quantity, "
      "created_at, updated_at) "
      "SELECT ip.id, ip.integration_id, p.id, ip.platform_product_id, ip.last_price, p.currency, "
      "ip.last_quantity, ip.created_at, ip.updated_at "
      "FROM integration_products ip "
      "INNER JOIN integrations i ON i.id = ip.integration_id "
      "INNER JOIN products p ON p.wholesaler_id = i.wholesaler_id "
      "AND p.wholesaler_product_id = ip.wholesaler_product_id",

      "DROP TABLE integration_products",
      "ALTER TABLE integration_products_new RENAME TO integration_products",
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_integration_product "
      "ON integration_products(integration_id, product_id)",
  };
  for (std::string_view step : kSteps) {
    if (auto done = conn.exec(step); !done) return done;
  }
  return {};
}

}  // namespace

Status migrate_integration_products(Db& db) {
  return db.run([](Conn& conn) -> Status {
    common::ProcessLog& log = conn.log();
    if (has_marker(conn, kIntegrationProductsMarker)) {
      log.write("📋 MigrateIntegrationProducts: Skipping - already executed");
      return {};
    }

    const std::int64_t old_columns =
        conn.query_value<std::int64_t>(
                "SELECT COUNT(*) FROM pragma_table_info('integration_products') "
                "WHERE name = 'wholesaler_product_id'")
            .value_or(0);
    if (old_columns == 0) {
      log.write("📋 MigrateIntegrationProducts: Skipping - old schema not found (already migrated)");
      // Without a settings table yet the marker cannot be stored; the next
      // start records it.
      if (!table_exists(conn, "settings")) return {};
      if (auto marked = insert_marker(conn, kIntegrationProductsMarker, kSkipped); !marked) {
        log.writef("⚠️  MigrateIntegrationProducts: Failed to mark migration as skipped: {}",
                   marked.error().message());
      }
      return {};
    }

    log.write(
        "🔄 MigrateIntegrationProducts: Starting migration (wholesaler_product_id → product_id)...");
    // Only the rebuild is in the transaction. Should the marker below fail to be stored, the
    // rebuilt table stays, and the next start finds no old column and records "skipped" instead.
    if (auto rebuilt = conn.transaction(rebuild_integration_products); !rebuilt) return rebuilt;

    if (auto marked = insert_marker(conn, kIntegrationProductsMarker, kExecuted); !marked) {
      log.writef("⚠️  MigrateIntegrationProducts: Failed to mark migration as complete: {}",
                 marked.error().message());
    }
    log.write("✅ MigrateIntegrationProducts: Migration completed successfully");
    return {};
  });
}

Status migrate_reset_aw_narzedzia_sync(Db& db) {
  return db.run([](Conn& conn) -> Status {
    common::ProcessLog& log = conn.log();
    if (has_marker(conn, kResetAwNarzedziaSyncMarker)) {
      log.write("📋 MigrateResetAwNarzedziaSync: Skipping - already executed");
      return {};
    }
    // A new catalogue has no sources to reset yet. No marker: the reset runs
    // at a later start, once the table exists, as it always has.
    if (auto table = conn.query_value<std::int64_t>(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'wholesalers'");
        !table && table.error().is(ErrorKind::kNotFound)) {
      // Reached only when the table is known to be missing. After any other lookup error the code
      // goes on to the UPDATE, which then reports what is wrong.
      log.write(
          "📋 MigrateResetAwNarzedziaSync: Skipping - wholesalers table not found (new catalogue)");
      return {};
    }
    log.write(
        "🔄 MigrateResetAwNarzedziaSync: Resetting last_processed_at for aw_narzedzia_json "
        "wholesalers...");
    // The type must match exactly, so wholesalers of type aw_narzedzia_xml keep their
    // last_processed_at. The result is the number of rows changed, logged below.
    auto reset = conn.execute(
        "UPDATE wholesalers SET last_processed_at = NULL, updated_at = ? WHERE type = ?",
        common::now_local(), std::string_view("aw_narzedzia_json"));
    // Returns before the marker is written, so the next start tries the reset again.
    if (!reset) {
      log.writef("❌ MigrateResetAwNarzedziaSync: Migration failed: {}", reset.error().message());
      return fail(reset.error());
    }
    // Nothing but this marker tells a later start that the reset was done. If it cannot be stored,
    // the next start clears the column again.
    if (auto marked = insert_marker(conn, kResetAwNarzedziaSyncMarker, kExecuted); !marked) {
      log.writef("⚠️  MigrateResetAwNarzedziaSync: Failed to mark migration as complete: {}",
                 marked.error().message());
    }
    log.writef("✅ MigrateResetAwNarzedziaSync: Migration completed - reset {} wholesalers", *reset);
    return {};
  });
}

}  // namespace kestrova::catalogue
