#include "catalogue/schema.h"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrova::catalogue {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

// GoogleTest builds a new fixture object for each test, so no test sees another's tables or log
// messages.
class SchemaTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use db_ without
  // checking it for null.
  void SetUp() override {
    auto opened = Db::open((dir_ / "k.db").string(), log_);
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
  }

  // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper: the
  // test is marked failed but its next statements still run.
  void exec(std::string_view sql) {
    auto done = db_->run([&](Conn& c) { return c.exec(sql); });
    ASSERT_TRUE(done) << done.error().message();
  }

  // One text per result row, its columns joined by "|".
  std::vector<std::string> rows(std::string_view sql) {
    std::vector<std::string> out;
    auto done = db_->run([&](Conn& c) {
      return c.query(sql, [&](const Row& r) {
        std::string line;
        for (int i = 0; i < r.column_count(); ++i) line += (i ? "|" : "") + r.text(i);
        out.push_back(line);
      });
    });
    // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
    // form. After a failed query the caller gets the rows collected so far.
    EXPECT_TRUE(done) << done.error().message();
    return out;
  }

  // "name type" of each column, NOT NULL and DEFAULT shown when present.
  // SQLite reports the standard type names in upper case.
  std::vector<std::string> columns(std::string_view table) {
    // dflt_value is the default's SQL text, so a text default keeps its quotes, as in "note text
    // NOT NULL DEFAULT 'n'". The table name is pasted into a quoted literal and must not contain
    // an apostrophe.
    return rows(fmt::format(
        "SELECT name || ' ' || lower(type) || iif(\"notnull\", ' NOT NULL', '') || "
        "iif(dflt_value IS NULL, '', ' DEFAULT ' || dflt_value) FROM pragma_table_info('{}')",
        table));
  }

  std::vector<std::string> foreign_keys(std::string_view table) {
    // The action of a delete comes first, then that of an update. Sorting by the referring column
    // makes the result independent of the order in which SQLite lists the keys.
    return rows(fmt::format(
        "SELECT \"from\" || '->' || \"table\" || '.' || \"to\" || ' ' || on_delete || ' ' || "
        "on_update FROM pragma_foreign_key_list('{}') ORDER BY \"from\"",
        table));
  }

  // "index name: columns" of the unique indexes.
  std::vector<std::string> unique_indexes(std::string_view table) {
    // Origin 'c' keeps indexes made by CREATE INDEX and leaves out those SQLite makes for UNIQUE
    // or PRIMARY KEY clauses. The ordered subquery feeds group_concat the columns in key order,
    // which matters for a composite index.
    return rows(
        fmt::format("SELECT il.name || ': ' || (SELECT group_concat(name, ',') FROM "
                    "(SELECT name FROM pragma_index_info(il.name) ORDER BY seqno)) "
                    "FROM pragma_index_list('{}') il WHERE il.\"unique\" = 1 AND il.origin = 'c' "
                    "ORDER BY il.name",
                    table));
  }

  // Members are destroyed in reverse order, so db_ goes before the log that was handed to Db::open
  // and before the directory object its file path came from. Keep db_ last.
  testing::TempDir dir_;
  // Shared with log_, so a test can read back the messages that ensure_schema logged.
  std::shared_ptr<common::MemorySink> sink_ = std::make_shared<common::MemorySink>();
  common::ProcessLog log_{{sink_}};
  std::unique_ptr<Db> db_;
};

TEST_F(SchemaTest, FreshFileGetsTablesColumnsIndexesAndForeignKeys) {
  ASSERT_TRUE(ensure_schema(*db_));

  // In a new file the rowid order of sqlite_schema is the order of creation, so this also pins
  // that referenced tables come before the tables that refer to them. The filter drops
  // sqlite_sequence, which SQLite adds for AUTOINCREMENT.
  EXPECT_THAT(
      rows("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
           "'sqlite_%' ORDER BY rowid"),
      ElementsAre("wholesalers", "platforms", "price_tiers", "integrations", "products",
                  "integration_products", "settings", "integration_logs", "platform_images",
                  "integration_fetch_counts", "prestashop_sent_stock", "runs", "run_changes"));

  const std::string id = "integer PRIMARY KEY AUTOINCREMENT";
  // Whole vectors are compared, so column order counts too: run_id stands last in integration_logs
  // because it is appended after the record's own columns.
  const std::map<std::string, std::vector<std::string>> want_columns = {
      {"wholesalers",
       {"id integer", "name text", "type text", "config blob", "description text",
        "last_processed_at datetime", "created_at datetime", "updated_at datetime"}},
      {"platforms",
       {"id integer", "name text", "type text", "config blob", "description text",
        "created_at datetime", "updated_at datetime"}},
      {"price_tiers",
       {"id integer", "name text", "description text", "tiers blob", "created_at datetime",
        "updated_at datetime"}},
      {"integrations",
       {"id integer", "name text", "wholesaler_id integer", "platform_id integer",
        "price_tier_id integer", "is_enabled numeric", "status text", "config blob",
        "schedule text", "last_run_at datetime", "last_successful_sync_at datetime",
        "run_count integer", "created_at datetime", "updated_at datetime"}},
      {"products",
       {"id integer", "wholesaler_id integer", "wholesaler_product_id text", "sku text",
        "name text", "description text", "manufacturer text", "ean text", "weight real",
        "width real", "height real", "depth real", "image_urls text", "price real", "currency text",
        "stock integer", "attributes blob", "created_at datetime", "updated_at datetime"}},
      {"integration_products",
       {"id integer", "integration_id integer", "product_id integer", "platform_product_id text",
        "price text", "currency text", "quantity integer", "created_at datetime",
        "updated_at datetime"}},
      {"settings",
       {"id integer", "key text", "schema blob", "value blob", "created_at datetime",
        "updated_at datetime"}},
      {"integration_logs",
       {"id integer", "integration_id integer", "level text", "message text", "strategy_type text",
        "metadata blob", "error blob", "duration integer", "created_at datetime",
        "run_id integer"}},
      {"platform_images",
       {"id integer", "platform_id integer", "shop_product_id integer", "url text",
        "image_id integer", "created_at datetime"}},
      {"integration_fetch_counts",
       {"id integer", "integration_id integer", "fetched_count integer", "updated_at datetime"}},
      {"prestashop_sent_stock",
       {"id integer", "integration_id integer", "product_id integer", "shop_product_id integer",
        "stock integer", "updated_at datetime", "price real"}},
      {"runs",
       {"id integer", "integration_id integer", "trigger text", "outcome text",
        "started_at datetime", "ended_at datetime", "fetched integer", "created integer",
        "updated integer", "zeroed integer", "failed integer", "requests integer", "message text",
        "price_updates integer", "stock_updates integer", "price_stock_updates integer"}},
      {"run_changes",
       {"id integer", "run_id integer", "product_id integer", "shop_product_id text", "name text",
        "sku text", "ean text", "kind text", "old_price real", "new_price real",
        "old_stock integer", "new_stock integer", "error text"}},
  };
  for (const auto& [table, want] : want_columns) {
    EXPECT_EQ(columns(table), want) << table;
    EXPECT_THAT(rows(fmt::format("SELECT sql FROM sqlite_schema WHERE name = '{}'", table)),
                ElementsAre(::testing::HasSubstr("\"id\" " + id)))
        << table;
  }

  EXPECT_THAT(unique_indexes("wholesalers"), ElementsAre("idx_wholesalers_name: name"));
  EXPECT_THAT(unique_indexes("products"),
              ElementsAre("idx_product_unique: wholesaler_id,wholesaler_product_id"));
  EXPECT_THAT(unique_indexes("integration_products"),
              ElementsAre("idx_integration_product: integration_id,product_id"));
  EXPECT_THAT(unique_indexes("settings"), ElementsAre("idx_settings_key: key"));
  // Platforms may share a name, unlike wholesalers.
  EXPECT_THAT(unique_indexes("platforms"), ElementsAre());
  EXPECT_THAT(unique_indexes("platform_images"),
              ElementsAre("idx_platform_images_unique: platform_id,shop_product_id,url"));
  EXPECT_THAT(unique_indexes("integration_fetch_counts"),
              ElementsAre("idx_integration_fetch_counts_unique: integration_id"));
  EXPECT_THAT(unique_indexes("prestashop_sent_stock"),
              ElementsAre("idx_prestashop_sent_stock_unique: integration_id,product_id"));

  EXPECT_THAT(foreign_keys("integrations"),
              ElementsAre("platform_id->platforms.id NO ACTION NO ACTION",
                          "price_tier_id->price_tiers.id NO ACTION NO ACTION",
                          "wholesaler_id->wholesalers.id NO ACTION NO ACTION"));
  EXPECT_THAT(foreign_keys("integration_products"),
              ElementsAre("product_id->products.id NO ACTION NO ACTION"));
  EXPECT_THAT(
      rows("SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL"),
      IsSupersetOf({"idx_products_wholesaler_updated_at", "idx_integration_logs_created_at",
                    "idx_integration_products_product_id", "idx_integrations_price_tier_id"}));

  // A second run finds nothing to do.
  const auto schema_before = rows("SELECT sql FROM sqlite_schema ORDER BY name");
  // Every table now takes the path for an existing table. Comparing the stored SQL would reveal a
  // column or index added a second time.
  ASSERT_TRUE(ensure_schema(*db_));
  EXPECT_EQ(rows("SELECT sql FROM sqlite_schema ORDER BY name"), schema_before);
}

TEST_F(SchemaTest, CompletesAnOlderTableKeepingRowsIdsAndIndexes) {
  // An integrations table from an older version: no schedule column, no
  // foreign keys, an index of its own, a deleted row with the highest id.
  exec("CREATE TABLE wholesalers (id integer PRIMARY KEY AUTOINCREMENT, name text)");
  // The note column is unknown to the current definition, so it must be carried along. The missing
  // columns are added first by ALTER TABLE, then the first missing foreign key triggers the
  // rebuild, which reads the columns afresh and so copies the added ones too.
  exec(
      "CREATE TABLE integrations (id integer PRIMARY KEY AUTOINCREMENT, name text, "
      "wholesaler_id integer, platform_id integer, price_tier_id integer, is_enabled numeric, "
      "status text, config blob, note text NOT NULL DEFAULT 'n')");
  // Dropping the old table during the rebuild drops this index as well; it survives only because
  // its SQL is saved beforehand and run again.
  exec("CREATE INDEX idx_integrations_status ON integrations(status)");
  exec("INSERT INTO wholesalers (id, name) VALUES (1, 'w')");
  exec(
      "INSERT INTO integrations (id, name, wholesaler_id, platform_id, status, config) VALUES "
      "(1, 'a', 1, 7, 'idle', X'7B7D'), (2, 'b', 1, 8, 'running', NULL), (9, 'gone', 1, 7, '', "
      "NULL)");
  // The counter stays at 9 while the highest remaining id is 2, so copying the rows alone would
  // bring the new table's counter to 2.
  exec("DELETE FROM integrations WHERE id = 9");

  ASSERT_TRUE(ensure_schema(*db_));

  // quote() tells a blob from NULL, which plain text might not. The added schedule column is NULL
  // in the old rows.
  EXPECT_THAT(rows("SELECT id, name, platform_id, status, quote(config), quote(schedule), note "
                   "FROM integrations ORDER BY id"),
              ElementsAre("1|a|7|idle|X'7B7D'|NULL|n", "2|b|8|running|NULL|NULL|n"));
  EXPECT_THAT(columns("integrations"), IsSupersetOf({"schedule text", "run_count integer",
                                                     "note text NOT NULL DEFAULT 'n'"}));
  EXPECT_EQ(foreign_keys("integrations").size(), 3U);
  EXPECT_THAT(rows("SELECT name FROM sqlite_schema WHERE tbl_name = 'integrations' AND type = "
                   "'index' ORDER BY name"),
              IsSupersetOf({"idx_integrations_status", "idx_integrations_wholesaler_id"}));
  // Rows that point at platforms that do not exist were kept, and the id
  // counter still remembers the deleted row.
  exec("INSERT INTO platforms (id, name) VALUES (7, 'p')");
  // Foreign keys are enforced again here: wholesaler 1 and platform 7 both exist, and the omitted
  // price_tier_id is NULL, which SQLite does not check.
  exec("INSERT INTO integrations (name, wholesaler_id, platform_id) VALUES ('c', 1, 7)");
  // 10 follows the restored counter of 9; without it the new row would have got 3.
  EXPECT_THAT(rows("SELECT max(id) FROM integrations"), ElementsAre("10"));
  // The rebuild switches enforcement off for its connection and has to switch it back on.
  EXPECT_THAT(rows("PRAGMA foreign_keys"), ElementsAre("1"));
}

TEST_F(SchemaTest, MigratedMappingLayoutKeepsItsConstraintsAndGainsTheForeignKey) {
  exec(
      "CREATE TABLE integration_products (id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "integration_id INTEGER NOT NULL, product_id INTEGER NOT NULL, "
      "platform_product_id TEXT DEFAULT '', price TEXT, currency TEXT, quantity INTEGER, "
      "created_at DATETIME, updated_at DATETIME)");
  exec(
      "CREATE UNIQUE INDEX idx_integration_product ON integration_products(integration_id, "
      "product_id)");
  // Product 2 does not exist, so this row can be copied only while enforcement is off. The price
  // is text, which keeps the trailing zero of 12.50.
  exec(
      "INSERT INTO integration_products (id, integration_id, product_id, price) VALUES "
      "(4, 1, 2, '12.50')");

  ASSERT_TRUE(ensure_schema(*db_));

  EXPECT_THAT(rows("SELECT id, integration_id, product_id, platform_product_id, price FROM "
                   "integration_products"),
              ElementsAre("4|1|2||12.50"));
  EXPECT_THAT(columns("integration_products"),
              IsSupersetOf({"integration_id integer NOT NULL", "product_id integer NOT NULL",
                            "platform_product_id text DEFAULT ''"}));
  EXPECT_THAT(foreign_keys("integration_products"),
              ElementsAre("product_id->products.id NO ACTION NO ACTION"));
  // The saved index is recreated by the rebuild, and has_unique_index then finds its columns
  // covered, so no second one appears.
  EXPECT_THAT(unique_indexes("integration_products"),
              ElementsAre("idx_integration_product: integration_id,product_id"));
}

TEST_F(SchemaTest, ConstraintsRefuseDuplicatesAndDeletesOfReferencedRows) {
  ASSERT_TRUE(ensure_schema(*db_));
  exec("INSERT INTO wholesalers (id, name) VALUES (1, 'Hurt'), (2, 'Other')");
  exec("INSERT INTO platforms (name) VALUES ('Shop'), ('Shop')");
  // Code 'A' appears twice but under different wholesalers, which the composite unique index
  // allows.
  exec(
      "INSERT INTO products (id, wholesaler_id, wholesaler_product_id) VALUES (1, 1, 'A'), "
      "(2, 1, 'B'), (3, 2, 'A')");
  // Integration 5 does not exist, and none is needed: only product_id has a foreign key in this
  // table.
  exec("INSERT INTO integration_products (integration_id, product_id) VALUES (5, 2)");

  struct Case {
    std::string sql;
    std::string message;
  };
  // The delete matches products 1 and 2, but only 2 is referenced. The last case names an existing
  // wholesaler and a missing platform, so the platform key alone refuses it.
  const Case refused[] = {
      {"INSERT INTO wholesalers (name) VALUES ('Hurt')",
       "UNIQUE constraint failed: wholesalers.name"},
      {"INSERT INTO products (wholesaler_id, wholesaler_product_id) VALUES (1, 'A')",
       "UNIQUE constraint failed: products.wholesaler_id, products.wholesaler_product_id"},
      {"DELETE FROM products WHERE wholesaler_id = 1", "FOREIGN KEY constraint failed"},
      {"INSERT INTO integrations (wholesaler_id, platform_id) VALUES (1, 99)",
       "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : refused) {
    auto done = db_->run([&](Conn& conn) { return conn.execute(c.sql); });
    ASSERT_FALSE(done) << c.sql;
    EXPECT_EQ(done.error().message(), c.message);
    EXPECT_TRUE(done.error().is(ErrorKind::kConstraint)) << c.sql;
  }
  // A refused statement is undone as a whole, so product 1 is still there although nothing refers
  // to it.
  EXPECT_THAT(rows("SELECT id FROM products ORDER BY id"), ElementsAre("1", "2", "3"));
  EXPECT_THAT(rows("SELECT count(*) FROM platforms WHERE name = 'Shop'"), ElementsAre("2"));
}

TEST_F(SchemaTest, EveryTableThatFailsLeavesATraceAndTheOthersAreMade) {
  // A view takes the name a table needs.
  exec("CREATE VIEW price_tiers AS SELECT 1 AS id");
  // table_exists counts only real tables, so the view goes unnoticed until CREATE TABLE fails on
  // the taken name. Two views are needed to see both the returned failure and the logged one;
  // price_tiers comes before settings in creation order.
  exec("CREATE VIEW settings AS SELECT 1 AS id");

  auto made = ensure_schema(*db_);
  ASSERT_FALSE(made);
  EXPECT_THAT(made.error().message(),
              ::testing::StartsWith("failed to ensure table price_tiers: "));
  // The first failure is the caller's to report; only the later one is logged.
  EXPECT_THAT(sink_->messages(), ::testing::Contains(::testing::StartsWith(
                                     "❌ Schema update failed: failed to ensure table settings: ")));
  EXPECT_THAT(sink_->messages(), ::testing::Not(::testing::Contains(
                                     ::testing::HasSubstr("failed to ensure table price_tiers"))));
  // Both tables come after settings in creation order, so their presence shows that the loop went
  // on past both failures.
  EXPECT_THAT(rows("SELECT name FROM sqlite_schema WHERE type = 'table' AND name IN "
                   "('integration_logs', 'platform_images')"),
              ::testing::UnorderedElementsAre("integration_logs", "platform_images"));
}

}  // namespace
}  // namespace kestrova::catalogue
