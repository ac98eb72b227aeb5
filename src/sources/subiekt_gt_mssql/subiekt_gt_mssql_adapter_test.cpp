/*
 * Runs whole fetches against a scripted fake SQL Server and a test catalogue, and checks the
 * products returned, the rows staged, the log lines and what the server saw. A test writes the
 * ERP's contents as SQL, may add logins, column types or faults to the script, and starts a fake
 * from it. The fixture builds a config that points at that fake. It keeps one log and one
 * catalogue per test, so a second fetch in a test meets the rows and log lines of the first.
 */
#include "sources/subiekt_gt_mssql/subiekt_gt_mssql_adapter.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sources/subiekt_gt_mssql/testing/erp_database.h"
#include "sources/subiekt_gt_mssql/testing/fake_sql_server.h"
#include "sources/testing/staging_catalogue.h"

namespace kestrova::sources {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::erp_script;
using testing::FakeSqlServer;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Short enough for a test to wait out, long enough for a loaded machine.
constexpr subiekt_gt::OdbcLimits kTestLimits{.login = 3s, .query = 3s};
// Has a semicolon, a brace and an equals sign, which mean something in an ODBC connection string,
// and Polish letters, so it arrives intact only if both quoting and encoding work.
constexpr char kPassword[] = "Tajne;hasło={x";

// VAT rates, warehouses (4 of them, one inactive) and `count` products with
// every column set: product n is "S<n>", priced 10n net at level 1 and 30n
// at level 3, with 5 in warehouse 1 and 7 in warehouse 2.
std::string erp_rows(int count) {
  std::string sql =
      "INSERT INTO sl_StawkaVAT VALUES (1, '23', 23), (2, '8', 8), (3, 'zw', 0);"
      "INSERT INTO sl_Magazyn VALUES (1, 'MAG', 'Magazyn główny', 1), (2, 'SKL', 'Sklep', 1),"
      " (3, 'ARC', 'Archiwum', 0), (4, 'BOK', 'Biuro', 1);";
  for (int n = 1; n <= count; ++n) {
    // Every product refers to VAT entry 1, and its gross prices are net plus 23 percent: 10 gives
    // 12.3 and 30 gives 36.9. The two-digit padding makes a 13-digit barcode up to product 99, so
    // product 1 has 5900000000001.
    sql += fmt::format(
        "INSERT INTO tw__Towar VALUES ({0}, 'S{0}', 'Wiertarka żółta {0}', 'Opis {0}', 1, 1.5, "
        "20, 30, 40, '59000000000{0:02}', 0);"
        "INSERT INTO tw_Cena (tc_IdTowar, tc_CenaNetto1, tc_CenaBrutto1, tc_CenaNetto3, "
        "tc_CenaBrutto3) VALUES ({0}, {1}, {2}, {3}, {4});"
        "INSERT INTO tw_Stan VALUES ({0}, 1, 5), ({0}, 2, 7);",
        n, 10 * n, 12.3 * n, 30 * n, 36.9 * n);
  }
  return sql;
}

struct SubiektGtMssqlAdapterTest : ::testing::Test {
  // Each entry of `changes` replaces or adds a member of the complete config, and a null entry
  // removes it. A member can therefore not be set to JSON null this way.
  Json config(const FakeSqlServer& erp, const Json& changes = Json::object()) const {
    Json out = {{"server", "127.0.0.1"},    {"port", erp.port()},     {"database", "Firma"},
                {"authType", "sql_server"}, {"username", "kestrova"}, {"password", kPassword},
                {"warehouseIds", {1}}};
    for (const auto& [key, value] : changes.items()) {
      if (value.is_null()) {
        out.erase(key);
      } else {
        out[key] = value;
      }
    }
    return out;
  }
  engine::FetchSettings settings(const Json& config) const {
    return {.config = config,
            .catalogue_db = catalogue.db.get(),
            .wholesaler_id = wholesaler,
            .is_stopped = {}};
  }
  Result<std::vector<engine::StandardProduct>> fetch(const FakeSqlServer& erp,
                                                     const Json& changes = Json::object()) {
    return adapter.fetch_products(settings(config(erp, changes)));
  }
  // A repeated symbol would keep its last product. Asking the map for an absent symbol with []
  // creates an empty product, so check the order or the size as well.
  static std::map<std::string, engine::StandardProduct> by_symbol(
      const std::vector<engine::StandardProduct>& products) {
    std::map<std::string, engine::StandardProduct> out;
    for (const auto& p : products) out[p.wholesaler_product_id] = p;
    return out;
  }
  // Compares whole lines, whereas lines_with looks for a part of a line and keeps the log's order.
  bool logged(const std::string& line) const {
    const auto lines = sink->messages();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::vector<std::string> lines_with(const std::string& part) const {
    std::vector<std::string> found;
    for (const auto& line : sink->messages()) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // The order of these members matters: the log is built on the sink, the adapter refers to the
  // log, and the wholesaler row needs the catalogue. They are built from top to bottom and
  // destroyed in reverse.
  std::shared_ptr<common::MemorySink> sink = std::make_shared<common::MemorySink>();
  common::ProcessLog log{{sink}};
  SubiektGtMssqlAdapter adapter{log, kTestLimits};
  testing::StagingCatalogue catalogue;
  std::int32_t wholesaler = catalogue.add_wholesaler("Subiekt", "subiekt_gt_mssql");
};

TEST_F(SubiektGtMssqlAdapterTest, ReadsMapsAndStagesEveryProductOverAnEncryptedLogin) {
  Json script = erp_script(erp_rows(2));
  // With a login list the fake refuses another password, so the fetch succeeds only if this one
  // arrives whole.
  script["logins"] = {{"kestrova", kPassword}};
  FakeSqlServer erp(script);

  const auto products = fetch(erp);
  ASSERT_TRUE(products) << products.error().message();
  ASSERT_EQ(products->size(), 2u);

  const auto logins = erp.events("login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["user"], "kestrova");
  EXPECT_EQ(logins[0]["password"], kPassword);
  EXPECT_EQ(logins[0]["database"], "Firma");
  EXPECT_EQ(logins[0]["tds_version"], 0x74000004);
  EXPECT_EQ(erp.events("tls").size(), 1u) << "the login travels encrypted";

  const auto& p = (*products)[0];
  EXPECT_EQ(p.wholesaler_product_id, "S1");
  EXPECT_EQ(p.sku, "S1");
  EXPECT_EQ(p.name, "Wiertarka żółta 1");
  EXPECT_EQ(p.description, "Opis 1");
  EXPECT_DOUBLE_EQ(p.price, 10);
  EXPECT_DOUBLE_EQ(p.price_gross, 12.3);
  EXPECT_EQ(p.stock, 5);
  EXPECT_DOUBLE_EQ(p.vat_rate, 23);
  EXPECT_DOUBLE_EQ(p.weight, 1.5);
  EXPECT_DOUBLE_EQ(p.height, 20);
  EXPECT_DOUBLE_EQ(p.width, 30);
  EXPECT_DOUBLE_EQ(p.depth, 40);
  EXPECT_EQ(p.ean, "5900000000001");
  EXPECT_EQ(p.manufacturer, "");
  EXPECT_EQ(p.category, "");
  EXPECT_THAT(p.image_urls, IsEmpty());
  EXPECT_EQ(p.url, "");
  EXPECT_EQ(p.attributes, Json::object());
  EXPECT_EQ((*products)[1].wholesaler_product_id, "S2");

  const auto rows = catalogue.products(wholesaler);
  ASSERT_EQ(rows.size(), 2u);
  // The adapter finds these ids by wholesaler_product_id after staging, so equal ids show that the
  // returned list and the table agree row by row.
  EXPECT_EQ(p.db_product_id, rows[0].id);
  EXPECT_EQ((*products)[1].db_product_id, rows[1].id);
  EXPECT_EQ(rows[0].name, "Wiertarka żółta 1");
  EXPECT_EQ(rows[0].price, 10);
  EXPECT_EQ(rows[0].currency, "PLN");
  EXPECT_EQ(rows[0].stock, 5);
  EXPECT_EQ(rows[0].attributes, "{}");
  EXPECT_EQ(rows[0].updated_at, catalogue.last_processed(wholesaler))
      << "rows carry the fetch's start, which is also the stamp";

  EXPECT_TRUE(
      logged(fmt::format("🔌 SubiektGtMssqlAdapter: Connecting to 127.0.0.1:{}/Firma", erp.port())));
  EXPECT_TRUE(logged("✅ SubiektGtMssqlAdapter: Connected successfully"));
  EXPECT_TRUE(logged("✅ SubiektGtMssqlAdapter: Fetched 2 products"));
  EXPECT_TRUE(logged("SubiektGtMssqlAdapter: ✓ Saved 2 products to database"));
  EXPECT_THAT(lines_with("Tajne"), IsEmpty()) << "the password never reaches the log";
}

TEST_F(SubiektGtMssqlAdapterTest, SettingsAreCheckedInOrderAfterTheStampAndBeforeAnyConnection) {
  FakeSqlServer erp(erp_script(erp_rows(1)));
  struct Case {
    Json changes;
    std::string error;
  };
  const Json missing;  // null: the member is removed
  // Some cases break two members at once, and the expected error names the one checked first: with
  // neither server nor database, the server is reported. An authType of 3 is no text, so it counts
  // as a SQL Server login and needs a username.
  const std::vector<Case> cases = {
      {{{"server", missing}, {"database", missing}}, "missing or invalid 'server' in config"},
      {{{"server", ""}}, "missing or invalid 'server' in config"},
      {{{"server", 5}}, "missing or invalid 'server' in config"},
      {{{"database", missing}, {"username", ""}}, "missing or invalid 'database' in config"},
      {{{"database", ""}}, "missing or invalid 'database' in config"},
      {{{"database", true}}, "missing or invalid 'database' in config"},
      {{{"username", ""}, {"warehouseIds", missing}},
       "missing or invalid 'username' for SQL Server authentication"},
      {{{"username", missing}}, "missing or invalid 'username' for SQL Server authentication"},
      {{{"username", 7}}, "missing or invalid 'username' for SQL Server authentication"},
      {{{"authType", 3}, {"username", missing}},
       "missing or invalid 'username' for SQL Server authentication"},
      {{{"warehouseIds", missing}}, "missing or invalid 'warehouseIds' in config"},
      {{{"warehouseIds", Json::array()}}, "missing or invalid 'warehouseIds' in config"},
      {{{"warehouseIds", "1,2"}}, "missing or invalid 'warehouseIds' in config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    // Cleared for each case, or the stamp of the case before would satisfy the check below.
    catalogue.exec("UPDATE wholesalers SET last_processed_at = NULL");
    const auto fetched = fetch(erp, c.changes);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message(), c.error);
    EXPECT_TRUE(catalogue.last_processed(wholesaler).has_value()) << "stamped first";
  }
  // Checked once after the loop, since one fake serves all the cases and keeps its events.
  EXPECT_THAT(erp.events("connect"), IsEmpty());
  EXPECT_THAT(lines_with("Connecting"), IsEmpty());
}

TEST_F(SubiektGtMssqlAdapterTest, NumbersAreCutAndPriceLevelAndWarehousesShapeTheQuery) {
  FakeSqlServer erp(erp_script(erp_rows(1)));
  // A fraction of the port is cut: the fake's own port still answers.
  const auto level3 = fetch(
      erp, {{"port", erp.port() + 0.9}, {"priceLevel", 3.7}, {"warehouseIds", {1, 4.2, "x"}}});
  ASSERT_TRUE(level3) << level3.error().message();
  ASSERT_EQ(level3->size(), 1u);
  EXPECT_DOUBLE_EQ((*level3)[0].price, 30);
  EXPECT_DOUBLE_EQ((*level3)[0].price_gross, 36.9);

  const auto calls = erp.events("rpc");
  // The ping is not among these calls, so the single one is the product query. Three configured
  // warehouses give three markers, and their values travel as parameters, not in the SQL text.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["proc"], "sp_executesql");
  EXPECT_THAT(calls[0]["sql"].get<std::string>(),
              HasSubstr("c.tc_CenaNetto3 AS price_net, c.tc_CenaBrutto3 AS price_gross"));
  EXPECT_THAT(calls[0]["sql"].get<std::string>(), HasSubstr("st_MagId IN (@P1, @P2, @P3)"));
  EXPECT_EQ(calls[0]["declaration"], "@P1 INT,@P2 INT,@P3 INT");
  EXPECT_EQ(calls[0]["params"], Json({1, 4, 0})) << "a warehouse that is no number counts as 0";

  const auto level1 = fetch(erp, {{"priceLevel", "3"}});
  ASSERT_TRUE(level1) << level1.error().message();
  EXPECT_DOUBLE_EQ((*level1)[0].price, 10) << "a price level that is no number reads level 1";

  // The settings accept any 32-bit price level, so a level without a column in the price table
  // shows up as the server's own error.
  const auto missing_level = fetch(erp, {{"priceLevel", 11}});
  ASSERT_FALSE(missing_level);
  EXPECT_EQ(missing_level.error().message(),
            "failed to query products: Invalid column name 'tc_CenaNetto11'.");
}

TEST_F(SubiektGtMssqlAdapterTest, StockIsSummedOverTheChosenWarehousesOneProductEach) {
  // Beside the usual 5 and 7, S1 gets 0.5 and S2 gets 2.25 in warehouse 4. S3 loses all its stock
  // rows, and S4 has -1.5 in warehouse 1 and nothing elsewhere.
  FakeSqlServer erp(erp_script(erp_rows(3) +
                               "INSERT INTO tw_Stan VALUES (1, 4, 0.5), (2, 4, 2.25);"
                               "DELETE FROM tw_Stan WHERE st_TowId = 3;"
                               "INSERT INTO tw__Towar VALUES (4, 'S4', 'n', NULL, 1, NULL, NULL,"
                               " NULL, NULL, NULL, 0);"
                               "INSERT INTO tw_Cena (tc_IdTowar, tc_CenaNetto1) VALUES (4, 1);"
                               "INSERT INTO tw_Stan VALUES (4, 1, -1.5);"));
  struct Case {
    Json warehouses;
    std::map<std::string, std::int64_t> stock;
  };
  // Stock is cut toward zero, so S4's -1.5 becomes -1, and S1's 0.5 in warehouse 4 alone becomes
  // 0. Warehouses 1 and 2 together give S1 5 + 7 = 12. A product without stock in the chosen
  // warehouses is still returned, with 0.
  const std::vector<Case> cases = {
      {{1}, {{"S1", 5}, {"S2", 5}, {"S3", 0}, {"S4", -1}}},
      {{1, 2}, {{"S1", 12}, {"S2", 12}, {"S3", 0}, {"S4", -1}}},
      {{1, 4}, {{"S1", 5}, {"S2", 7}, {"S3", 0}, {"S4", -1}}},  // 5.5 and 7.25 cut
      {{4}, {{"S1", 0}, {"S2", 2}, {"S3", 0}, {"S4", 0}}},
      {{3}, {{"S1", 0}, {"S2", 0}, {"S3", 0}, {"S4", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warehouses.dump());
    const auto products = fetch(erp, {{"warehouseIds", c.warehouses}});
    ASSERT_TRUE(products) << products.error().message();
    std::vector<std::string> order;
    std::map<std::string, std::int64_t> stock;
    for (const auto& p : *products) {
      order.push_back(p.wholesaler_product_id);
      stock[p.wholesaler_product_id] = p.stock;
    }
    EXPECT_THAT(order, ElementsAre("S1", "S2", "S3", "S4")) << "once each, in ERP id order";
    EXPECT_EQ(stock, c.stock);
    std::map<std::string, std::int64_t> staged;
    // All cases share one catalogue, so from the second one on this compares updated rows, not new
    // ones.
    for (const auto& row : catalogue.products(wholesaler))
      staged[row.wholesaler_product_id] = row.stock;
    EXPECT_EQ(staged, c.stock);
  }
}

TEST_F(SubiektGtMssqlAdapterTest, NullColumnsGiveEmptyValuesAndUnreadableRowsAreSkipped) {
  // Product 1 loses its optional columns and its stock, 2 and 3 have no net price, 4 to 7 lack a
  // required column, 8 is marked deleted, and 9 to 12 vary the VAT entry and the barcode. Products
  // 2 to 8 drop out, which leaves five of twelve.
  FakeSqlServer erp(erp_script(
      erp_rows(12) +
      "UPDATE tw__Towar SET tw_Opis = NULL, tw_Masa = NULL, tw_Wysokosc = NULL, tw_Szerokosc ="
      " NULL, tw_Glebokosc = NULL, tw_PodstKodKresk = NULL WHERE tw_Id = 1;"
      "UPDATE tw_Cena SET tc_CenaBrutto1 = NULL WHERE tc_IdTowar = 1;"
      "DELETE FROM tw_Stan WHERE st_TowId = 1;"
      "UPDATE tw_Cena SET tc_CenaNetto1 = NULL WHERE tc_IdTowar = 2;"
      "DELETE FROM tw_Cena WHERE tc_IdTowar = 3;"
      "UPDATE tw__Towar SET tw_Symbol = NULL WHERE tw_Id = 4;"
      "UPDATE tw__Towar SET tw_Nazwa = NULL WHERE tw_Id = 5;"
      "UPDATE tw__Towar SET tw_IdVatSp = NULL WHERE tw_Id = 6;"
      "UPDATE tw__Towar SET tw_Id = NULL WHERE tw_Id = 7;"
      "UPDATE tw__Towar SET tw_Usuniety = 1 WHERE tw_Id = 8;"
      "UPDATE tw__Towar SET tw_IdVatSp = 99 WHERE tw_Id = 9;"
      "UPDATE tw__Towar SET tw_IdVatSp = 2 WHERE tw_Id = 10;"
      "INSERT INTO tw_KodKreskowy (kk_Id, kk_IdTowar, kk_Kod) VALUES (7, 11, 'second'),"
      " (3, 11, 'first'), (5, 12, 'only');"
      "UPDATE tw__Towar SET tw_PodstKodKresk = NULL WHERE tw_Id = 12;"));
  const auto products = fetch(erp, {{"warehouseIds", {1}}});
  ASSERT_TRUE(products) << products.error().message();
  auto found = by_symbol(*products);

  std::vector<std::string> order;
  for (const auto& p : *products) order.push_back(p.wholesaler_product_id);
  EXPECT_THAT(order, ElementsAre("S1", "S9", "S10", "S11", "S12"));

  const auto& nulls = found["S1"];
  EXPECT_EQ(nulls.description, "");
  EXPECT_EQ(nulls.weight, 0);
  EXPECT_EQ(nulls.height, 0);
  EXPECT_EQ(nulls.width, 0);
  EXPECT_EQ(nulls.depth, 0);
  EXPECT_EQ(nulls.price_gross, 0);
  EXPECT_EQ(nulls.stock, 0);
  EXPECT_EQ(nulls.ean, "") << "neither an additional nor a main barcode";
  EXPECT_DOUBLE_EQ(nulls.price, 10);

  EXPECT_EQ(found["S9"].vat_rate, 0) << "a VAT reference that does not resolve";
  EXPECT_EQ(found["S10"].vat_rate, 8) << "the rate of the referenced entry, not its id";
  EXPECT_EQ(found["S11"].ean, "first") << "the additional barcode with the lowest id";
  EXPECT_EQ(found["S12"].ean, "only");
  EXPECT_EQ(found["S9"].ean, "5900000000009") << "no additional barcode: the main one";

  // Product 7 is reported first because its id is NULL, which sorts before the numbers; 4, 5 and 6
  // follow. Products 2 and 3 leave no line, as a missing net price is skipped silently.
  EXPECT_THAT(lines_with("Error scanning row: "),
              ElementsAre("Error scanning row: column \"tw_Id\": NULL is not allowed",
                          "Error scanning row: column \"tw_Symbol\": NULL is not allowed",
                          "Error scanning row: column \"tw_Nazwa\": NULL is not allowed",
                          "Error scanning row: column \"tw_IdVatSp\": NULL is not allowed"));
  EXPECT_TRUE(logged("✅ SubiektGtMssqlAdapter: Fetched 5 products"));
}

TEST_F(SubiektGtMssqlAdapterTest, ValuesOfUnexpectedTypesAndHugeTextsMakeTheirRowUnreadable) {
  // hex() writes two digits per byte, so product 4's text has 2 * 9437184 = 18874368 bytes, above
  // the limit of 16777216. Product 5's has 100000 letters of two bytes each in UTF-8, 200000
  // bytes, and must come through. Of the prices, '7.25' can be read as a number and '12,50'
  // cannot.
  Json script = erp_script(
      erp_rows(5) +
      "UPDATE tw__Towar SET tw_Id = 'abc' WHERE tw_Id = 1;"
      "UPDATE tw_Cena SET tc_CenaNetto1 = '12,50' WHERE tc_IdTowar = 2;"
      "UPDATE tw_Cena SET tc_CenaNetto1 = '7.25' WHERE tc_IdTowar = 3;"
      "UPDATE tw__Towar SET tw_Opis = hex(zeroblob(9 * 1024 * 1024)) WHERE tw_Id = 4;"
      "UPDATE tw__Towar SET tw_Opis = replace(hex(zeroblob(50000)), '0', 'ż') WHERE tw_Id = 5;");
  // Both columns are announced as text, so the odd values reach the adapter as they are and its
  // own conversion has to judge them.
  script["column_types"]["tw_Id"] = "nvarchar(10)";
  script["column_types"]["price_net"] = "nvarchar(20)";
  FakeSqlServer erp(script);
  // Megabytes of text through the sanitized fake take their time on a busy
  // machine; the short query limit is for the stall tests.
  SubiektGtMssqlAdapter patient{log, {.login = 3s, .query = 60s}};

  const auto products = patient.fetch_products(settings(config(erp, Json::object())));
  ASSERT_TRUE(products) << products.error().message();
  auto found = by_symbol(*products);
  EXPECT_EQ(found.size(), 2u);
  EXPECT_DOUBLE_EQ(found["S3"].price, 7.25);
  std::string polish;
  for (int i = 0; i < 100000; ++i) polish += "ż";
  EXPECT_EQ(found["S5"].description.size(), polish.size()) << "read in several pieces";
  // Compared inside EXPECT_TRUE, so that a mismatch does not print both long texts.
  EXPECT_TRUE(found["S5"].description == polish);

  const auto skipped = lines_with("Error scanning row: ");
  ASSERT_EQ(skipped.size(), 3u);
  // Texts sort after numbers, so the product with the id "abc" comes last.
  EXPECT_THAT(skipped[0], HasSubstr("column \"price_net\": "));
  EXPECT_EQ(skipped[1], "Error scanning row: column \"tw_Opis\": text longer than 16777216 bytes");
  EXPECT_THAT(skipped[2], HasSubstr("column \"tw_Id\": "));
}

TEST_F(SubiektGtMssqlAdapterTest, StagingKeepsIdsCreationManufacturerAndPicturesOfKnownRows) {
  FakeSqlServer erp(erp_script(erp_rows(250)));
  // Set up before the fetch so that it sees the staging statements: 250 products at 100 rows each
  // make 100, 100 and 50.
  testing::StatementLog statements(catalogue);
  const auto first = fetch(erp);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_THAT(statements.statement_sizes(), ElementsAre(100, 100, 50));
  // Gives S1 values that a fetch does not supply, so the second fetch would show if it overwrote
  // them.
  catalogue.exec(
      "UPDATE products SET manufacturer = 'Bosch', image_urls = 'a.jpg b.jpg', created_at = "
      "'2020-01-01 00:00:00+00:00' WHERE wholesaler_product_id = 'S1'");
  const auto before = catalogue.products(wholesaler);

  // The ERP changes the name, price and stock of S1 between the fetches.
  FakeSqlServer changed(erp_script(erp_rows(250) +
                                   "UPDATE tw__Towar SET tw_Nazwa = 'Nowa nazwa' WHERE tw_Id = 1;"
                                   "UPDATE tw_Cena SET tc_CenaNetto1 = 99 WHERE tc_IdTowar = 1;"
                                   "UPDATE tw_Stan SET st_Stan = 42 WHERE st_TowId = 1;"));
  const auto second = fetch(changed);
  ASSERT_TRUE(second) << second.error().message();
  const auto after = catalogue.products(wholesaler);
  // Still 250 rows: the second fetch updated the rows of the first and added none.
  ASSERT_EQ(after.size(), 250u);
  EXPECT_EQ(after[0].id, before[0].id);
  EXPECT_EQ((*second)[0].db_product_id, before[0].id);
  EXPECT_EQ(after[0].name, "Nowa nazwa");
  EXPECT_EQ(after[0].price, 99);
  EXPECT_EQ(after[0].stock, 42);
  EXPECT_EQ(after[0].manufacturer, "Bosch");
  EXPECT_EQ(after[0].image_urls, "a.jpg b.jpg");
  EXPECT_EQ(after[0].created_at, before[0].created_at);
  EXPECT_NE(after[0].updated_at, before[0].updated_at);
  EXPECT_EQ(after[0].updated_at, catalogue.last_processed(wholesaler));

  // Starts at -1 so that a callback that never ran cannot look like a count. The expected 249 is
  // all 250 rows but S1, which was filled by hand above.
  std::int64_t untouched_columns = -1;
  auto counted = catalogue.db->run([&](catalogue::Conn& conn) {
    return conn.query(
        "SELECT COUNT(*) FROM products WHERE manufacturer IS NULL AND image_urls IS NULL",
        [&](const catalogue::Row& row) { untouched_columns = row.int64(0); });
  });
  ASSERT_TRUE(counted);
  EXPECT_EQ(untouched_columns, 249) << "new rows get no manufacturer or pictures";
}

TEST_F(SubiektGtMssqlAdapterTest, WithoutCatalogueNothingIsStagedAndIdsAreZero) {
  FakeSqlServer erp(erp_script(erp_rows(1)));
  // The fixture's catalogue exists but is not handed over, so its empty table below shows that the
  // fetch wrote nothing there.
  engine::FetchSettings bare{.config = config(erp),
                             .catalogue_db = nullptr,
                             .wholesaler_id = std::nullopt,
                             .is_stopped = {}};
  const auto products = adapter.fetch_products(bare);
  ASSERT_TRUE(products) << products.error().message();
  ASSERT_EQ(products->size(), 1u);
  EXPECT_EQ((*products)[0].db_product_id, 0);
  EXPECT_THAT(catalogue.products(wholesaler), IsEmpty());
  EXPECT_THAT(lines_with("Saved"), IsEmpty());
}

TEST_F(SubiektGtMssqlAdapterTest, ConnectionFailuresEndTheFetchWithTheServersWords) {
  // A refused login surfaces from the ping, not from opening the session, which is why the three
  // failures here share one prefix.
  Json wrong_login = erp_script(erp_rows(1));
  wrong_login["logins"] = {{"kestrova", "other"}};
  FakeSqlServer refuses_login(wrong_login);
  const auto refused = fetch(refuses_login);
  ASSERT_FALSE(refused);
  EXPECT_THAT(
      refused.error().message(),
      ::testing::StartsWith("failed to ping MSSQL database: Login failed for user 'kestrova'."));

  FakeSqlServer clear_text(Json{{"tls", false}});
  const auto unencrypted = fetch(clear_text);
  ASSERT_FALSE(unencrypted);
  EXPECT_THAT(unencrypted.error().message(),
              ::testing::StartsWith("failed to ping MSSQL database: "));
  EXPECT_THAT(clear_text.events("login"), IsEmpty()) << "no login without encryption";

  // This server gives no answer, so the fetch ends only when one of the three-second limits runs
  // out.
  FakeSqlServer silent(Json{{"silent", true}});
  const auto waited = fetch(silent);
  ASSERT_FALSE(waited);
  EXPECT_THAT(waited.error().message(),
              ::testing::StartsWith("failed to ping MSSQL database: Timeout expired"));

  EXPECT_FALSE(logged("✅ SubiektGtMssqlAdapter: Connected successfully"));
  EXPECT_THAT(catalogue.products(wholesaler), IsEmpty());
}

TEST_F(SubiektGtMssqlAdapterTest, AStalledOrBrokenResultEndsTheFetchWithoutProducts) {
  Json hanging = erp_script(erp_rows(3));
  // The fault matches a table name in the product query, so the login and the ping still succeed
  // and the failure falls on the query itself.
  hanging["faults"] = {{{"match", "tw__Towar"}, {"hang", true}}};
  FakeSqlServer stalls(hanging);
  const auto timed_out = fetch(stalls);
  ASSERT_FALSE(timed_out);
  EXPECT_THAT(timed_out.error().message(),
              ::testing::StartsWith("failed to query products: Timeout expired"));
  EXPECT_THAT(stalls.events("attention"), Not(IsEmpty())) << "the query is cancelled";

  Json slow = erp_script(erp_rows(3));
  // One row arrives before the silence, so the query has already succeeded and the error comes
  // from the row loop, under another prefix.
  slow["faults"] = {{{"match", "tw__Towar"}, {"stall_after_rows", 1}}};
  FakeSqlServer stops_sending(slow);
  const auto stalled = fetch(stops_sending);
  ASSERT_FALSE(stalled);
  EXPECT_THAT(stalled.error().message(),
              ::testing::StartsWith("error iterating rows: Timeout expired"));

  Json cut = erp_script(erp_rows(3));
  // Two of the three rows arrive before the connection drops, and the fetch returns neither of
  // them.
  cut["faults"] = {{{"match", "tw__Towar"}, {"cut_after_rows", 2}}};
  FakeSqlServer drops(cut);
  const auto broken = fetch(drops);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message(), ::testing::StartsWith("error iterating rows: "));

  Json refused = erp_script(erp_rows(3));
  refused["faults"] = {
      {{"match", "tw__Towar"},
       {"error", {{"number", 229}, {"message", "The SELECT permission was denied."}}}}};
  FakeSqlServer denies(refused);
  const auto denied = fetch(denies);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(),
            "failed to query products: The SELECT permission was denied.");

  // Holds after all four fetches, since they share the catalogue and the log.
  EXPECT_THAT(catalogue.products(wholesaler), IsEmpty());
  EXPECT_THAT(lines_with("Fetched"), IsEmpty());
}

TEST_F(SubiektGtMssqlAdapterTest, EveryPasswordArrivesWholeOrIsRefusedBeforeConnecting) {
  FakeSqlServer erp(erp_script(erp_rows(1)));
  // These cover separators, braces at either end, outer spaces, Polish letters and an empty text.
  // The script has no login list, so the fake takes any name and password and each can be compared
  // as it arrived.
  const std::vector<std::string> passwords = {
      "", "a;b=c", "{x", "x}", "a}b=c", " spaced ", "pa{ss}word=", "hasło żółć",
  };
  for (const std::string& password : passwords) {
    const auto fetched = fetch(erp, {{"password", password}, {"username", "user;x={y"}});
    ASSERT_TRUE(fetched) << password << ": " << fetched.error().message();
    // The fake keeps the logins of earlier passwords too, so the last one belongs to this fetch.
    const auto login = erp.events("login").back();
    EXPECT_EQ(login["password"], password);
    EXPECT_EQ(login["user"], "user;x={y");
    EXPECT_EQ(login["database"], "Firma");
  }
  const auto logins = erp.events("login").size();

  // Unlike "a}b=c" above, this one has a semicolon as well as the closing brace. It is refused
  // while the connection text is built, and the error names the setting without quoting its value.
  const auto refused = fetch(erp, {{"password", "a}b;Server=evil"}});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(),
              ::testing::StartsWith("failed to create MSSQL connection: the 'password' value"));
  EXPECT_THAT(refused.error().message(), Not(HasSubstr("evil")));
  EXPECT_EQ(erp.events("login").size(), logins) << "no connection was attempted";
}

}  // namespace
}  // namespace kestrova::sources
