/*
 * Runs both migrations on real database files in a temporary directory and checks what they log,
 * what they store and which marker they leave. Each test builds the tables of one starting state
 * by hand or with ensure_schema, calls new_lines to drop what was logged so far where it checks
 * the log, and then migrates. The states covered are an empty file, a current schema, a settings
 * table that refuses inserts, the old mapping layout, and an old layout whose rebuild fails.
 */
#include "catalogue/migrations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/schema.h"
#include "support/temp_dir.h"

namespace kestrova::catalogue {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class MigrationsTest : public ::testing::Test {
 protected:
  // The log comes first because opening the database takes a reference to it.
  void SetUp() override {
    log_ =
        std::make_unique<common::ProcessLog>(std::vector<std::shared_ptr<common::LogSink>>{sink_});
    db_ = std::move(Db::open((dir_ / "kestrova.db").string(), *log_).value());
  }

  void exec(std::string_view sql) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the failing
    // statement is added to the message.
    ASSERT_TRUE(db_->run([&](Conn& c) { return c.exec(sql); })) << sql;
  }
  std::int64_t count(std::string_view sql) {
    return db_->run([&](Conn& c) { return c.query_value<std::int64_t>(sql); }).value();
  }
  // Gives nullopt for a missing row and for a failed query alike, such as when there is no
  // settings table.
  std::optional<std::string> marker(std::string_view key) {
    auto value = db_->run([&](Conn& c) {
      return c.query_value<std::string>("SELECT value FROM settings WHERE key = ?", key);
    });
    if (!value) return std::nullopt;
    return *value;
  }
  // Lines written since the last call.
  std::vector<std::string> new_lines() {
    auto all = sink_->messages();
    // seen_ is the number of lines already handed out, so the copy starts at the first one not yet
    // returned. Tests also call this just to discard the lines of their setup.
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  // The layout of earlier versions: mappings keyed on the source's product key.
  void create_old_layout() {
    exec(
        "CREATE TABLE integrations (id integer PRIMARY KEY AUTOINCREMENT, name text, "
        "wholesaler_id integer, platform_id integer)");
    exec(
        "CREATE TABLE products (id integer PRIMARY KEY AUTOINCREMENT, wholesaler_id integer, "
        "wholesaler_product_id text, currency text)");
    exec(
        "CREATE TABLE integration_products (id integer PRIMARY KEY AUTOINCREMENT, "
        "integration_id integer, wholesaler_product_id text, platform_product_id text, "
        "last_price text, last_quantity integer, created_at datetime, updated_at datetime)");
    // Integration 1 reads from wholesaler 5, which owns products 10 and 11 but not 12. Of the four
    // mappings below, only 3 and 7 can therefore be matched to a product.
    exec("INSERT INTO integrations (id, name, wholesaler_id, platform_id) VALUES (1, 'a', 5, 1)");
    exec(
        "INSERT INTO products (id, wholesaler_id, wholesaler_product_id, currency) VALUES "
        "(10, 5, 'A-1', 'PLN'), (11, 5, 'A-2', 'EUR'), (12, 6, 'A-3', 'PLN')");
    // There is no column list, so the values must follow the order of the CREATE TABLE above.
    exec(
        "INSERT INTO integration_products VALUES "
        "(3, 1, 'A-1', 'P1', '12.50', 4, '2026-01-01 10:00:00', '2026-01-02 10:00:00'), "
        "(7, 1, 'A-2', 'P2', '1.00', 0, '2026-01-01 10:00:00', '2026-01-02 10:00:00'), "
        "(8, 1, 'A-3', 'P3', '2.00', 1, NULL, NULL), "  // product of another source
        "(9, 2, 'A-1', 'P4', '3.00', 1, NULL, NULL)");  // integration gone
  }

  testing::TempDir dir_;
  std::shared_ptr<common::MemorySink> sink_ = std::make_shared<common::MemorySink>();
  std::unique_ptr<common::ProcessLog> log_;
  // Declared after dir_ and log_ and so destroyed before them: the database closes while its log
  // and its directory still exist.
  std::unique_ptr<Db> db_;
  std::size_t seen_ = 0;
};

TEST_F(MigrationsTest, BrandNewFileSkipsThenRecordsOnSecondStart) {
  new_lines();
  // The file has no tables at all yet. Both steps succeed without storing a marker, which is why
  // they run again below instead of reporting that they were already executed.
  EXPECT_TRUE(migrate_integration_products(*db_));
  EXPECT_TRUE(migrate_reset_aw_narzedzia_sync(*db_));
  EXPECT_THAT(
      new_lines(),
      ElementsAre(
          "📋 MigrateIntegrationProducts: Skipping - old schema not found (already migrated)",
          "📋 MigrateResetAwNarzedziaSync: Skipping - wholesalers table not found (new catalogue)"));

  // Stands for the rest of the first start: it creates the settings table, where markers can now
  // be stored, and the wholesalers table the reset was waiting for.
  ASSERT_TRUE(ensure_schema(*db_));
  exec(
      "INSERT INTO wholesalers (name, type, last_processed_at) VALUES "
      "('json', 'aw_narzedzia_json', '2026-01-01 10:00:00+01:00'), "
      "('xml', 'aw_narzedzia_xml', '2026-01-01 10:00:00+01:00')");
  new_lines();

  EXPECT_TRUE(migrate_integration_products(*db_));
  EXPECT_TRUE(migrate_reset_aw_narzedzia_sync(*db_));
  EXPECT_THAT(
      new_lines(),
      ElementsAre(
          "📋 MigrateIntegrationProducts: Skipping - old schema not found (already migrated)",
          "🔄 MigrateResetAwNarzedziaSync: Resetting last_processed_at for aw_narzedzia_json "
          "wholesalers...",
          "✅ MigrateResetAwNarzedziaSync: Migration completed - reset 1 wholesalers"));
  // The two markers differ because the first step found nothing to rebuild, while the second did
  // clear a row.
  EXPECT_EQ(marker(kIntegrationProductsMarker), R"("skipped")");
  EXPECT_EQ(marker(kResetAwNarzedziaSyncMarker), R"("executed")");
  EXPECT_EQ(count("SELECT COUNT(*) FROM wholesalers WHERE last_processed_at IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM wholesalers WHERE type = 'aw_narzedzia_xml' AND "
                  "last_processed_at IS NOT NULL"),
            1);

  // Once both markers exist, neither migration acts again.
  exec("UPDATE wholesalers SET last_processed_at = '2026-02-01 10:00:00+01:00'");
  EXPECT_TRUE(migrate_integration_products(*db_));
  EXPECT_TRUE(migrate_reset_aw_narzedzia_sync(*db_));
  EXPECT_THAT(new_lines(),
              ElementsAre("📋 MigrateIntegrationProducts: Skipping - already executed",
                          "📋 MigrateResetAwNarzedziaSync: Skipping - already executed"));
  // The UPDATE above gave every wholesaler a time again, so a second reset would show up here as a
  // NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM wholesalers WHERE last_processed_at IS NULL"), 0);
}

TEST_F(MigrationsTest, ASkipMarkerThatCannotBeStoredIsLogged) {
  ASSERT_TRUE(ensure_schema(*db_));
  // The trigger lets settings be read but aborts each insert, so the marker lookup works and only
  // storing it fails. A temporary trigger belongs to the connection that created it, so the test
  // depends on the migration running on that same connection.
  exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.settings "
      "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END");
  new_lines();
  // The step still succeeds: a lost marker costs only another check at the next start.
  EXPECT_TRUE(migrate_integration_products(*db_));
  EXPECT_THAT(
      new_lines(),
      ElementsAre(
          "📋 MigrateIntegrationProducts: Skipping - old schema not found (already migrated)",
          ::testing::AllOf(
              ::testing::StartsWith(
                  "⚠️  MigrateIntegrationProducts: Failed to mark migration as skipped: "),
              HasSubstr("settings are read-only"))));
  EXPECT_FALSE(marker(kIntegrationProductsMarker));
}

TEST_F(MigrationsTest, RebuildsOldLayoutKeepingMatchedRows) {
  create_old_layout();
  // Made by hand because the migration runs before ensure_schema, as at a real start. Without this
  // table the rebuild would still work, but its marker could not be stored.
  exec(
      "CREATE TABLE settings (id integer PRIMARY KEY AUTOINCREMENT, key text, schema blob, "
      "value blob, created_at datetime, updated_at datetime)");
  new_lines();

  ASSERT_TRUE(migrate_integration_products(*db_));
  EXPECT_THAT(new_lines(),
              ElementsAre("🔄 MigrateIntegrationProducts: Starting migration "
                          "(wholesaler_product_id → product_id)...",
                          "✅ MigrateIntegrationProducts: Migration completed successfully"));

  // The defaulted comparison covers each field, so one ElementsAre below checks whole rows.
  struct Mapping {
    std::int32_t id, product_id;
    std::string platform_product_id, price, currency;
    std::int32_t quantity;
    std::string updated_at;
    bool operator==(const Mapping&) const = default;
  };
  std::vector<Mapping> rows;
  ASSERT_TRUE(db_->run([&](Conn& c) {
    return c.query(
        "SELECT id, product_id, platform_product_id, price, currency, quantity, updated_at "
        "FROM integration_products ORDER BY id",
        [&](const Row& r) {
          rows.push_back(
              {r.int32(0), r.int32(1), r.text(2), r.text(3), r.text(4), r.int32(5), r.text(6)});
        });
  }));
  // Mapping ids and times are carried over unchanged, A-1 and A-2 have become products 10 and 11,
  // and the currencies are those of the products. Rows 8 and 9 are gone.
  EXPECT_THAT(rows, ElementsAre(Mapping{3, 10, "P1", "12.50", "PLN", 4, "2026-01-02 10:00:00"},
                                Mapping{7, 11, "P2", "1.00", "EUR", 0, "2026-01-02 10:00:00"}));
  // The column name unique is quoted because it is also an SQL keyword.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_index_list('integration_products') "
                  "WHERE name = 'idx_integration_product' AND \"unique\" = 1"),
            1);
  EXPECT_EQ(marker(kIntegrationProductsMarker), R"("executed")");

  // The rebuilt layout is complete for the schema step.
  EXPECT_TRUE(ensure_schema(*db_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM integration_products"), 2);
}

TEST_F(MigrationsTest, FailedRebuildLeavesOldTableAndNoMarker) {
  create_old_layout();
  // A leftover table of the wrong shape makes the copy step fail mid-way.
  exec("CREATE TABLE integration_products_new (id integer PRIMARY KEY, other text)");
  exec(
      "CREATE TABLE settings (id integer PRIMARY KEY AUTOINCREMENT, key text, schema blob, "
      "value blob, created_at datetime, updated_at datetime)");

  // CREATE TABLE IF NOT EXISTS accepts the leftover table as it is, so the first step passes and
  // the copy fails on the columns it lacks, before the old table is dropped.
  auto migrated = migrate_integration_products(*db_);
  ASSERT_FALSE(migrated);
  EXPECT_THAT(migrated.error().message(), HasSubstr("integration_products_new"));
  // All four rows are still there, even the two that a successful rebuild would have left behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM integration_products"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_table_info('integration_products') "
                  "WHERE name = 'wholesaler_product_id'"),
            1);
  // The settings table exists in this test, so nullopt means that no marker was stored and the
  // next start will try again.
  EXPECT_FALSE(marker(kIntegrationProductsMarker));
}

}  // namespace
}  // namespace kestrova::catalogue
