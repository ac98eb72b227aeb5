// A Subiekt GT wholesaler set up through the API of the running binary (its
// warehouses listed from the ERP) and run end to end: the fake SQL Server on
// 127.0.0.1 to a PrestaShop webservice on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "running_server.h"
#include "shops/prestashop/testing/fake_webservice.h"
#include "sources/subiekt_gt_mssql/testing/erp_database.h"
#include "sources/subiekt_gt_mssql/testing/fake_sql_server.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::post;
using testing::RunningServer;

constexpr char kPassword[] = "Hasło;do={ERP=x";

// Two active warehouses and one closed; two products with stock in both
// active ones, a third marked deleted.
constexpr char kErpRows[] = R"sql(
INSERT INTO sl_StawkaVAT VALUES (1, '23', 23);
INSERT INTO sl_Magazyn VALUES (1, 'MAG', 'Magazyn główny', 1), (2, 'SKL', 'Sklep', 1),
  (3, 'ARC', 'Archiwum', 0);
INSERT INTO tw__Towar VALUES
  (10, 'WK-18', 'Wkrętarka 18V', 'Mocna', 1, 1.2, 20, 8, 25, '5901234123457', 0),
  (11, 'ML-1', 'Młotek', NULL, 1, 0.6, NULL, NULL, NULL, '5901234123464', 0),
  (12, 'OLD', 'Wycofany', NULL, 1, NULL, NULL, NULL, NULL, NULL, 1);
INSERT INTO tw_Cena (tc_IdTowar, tc_CenaNetto2, tc_CenaBrutto2) VALUES
  (10, 199.99, 245.99), (11, 25, 30.75), (12, 1, 1.23);
INSERT INTO tw_Stan VALUES (10, 1, 3), (10, 2, 4.5), (11, 2, 2), (11, 3, 50);
)sql";

TEST(SubiektRunTest, WarehousesListedThenProductsRunToPrestaShop) {
  testing::TempDir dir;
  json script = sources::testing::erp_script(kErpRows);
  script["logins"] = {{"kestrova", kPassword}};
  sources::testing::FakeSqlServer erp(script);
  shops::prestashop::testing::FakeWebservice shop;
  RunningServer server(dir);
  httplib::Client& api = server.api;

  const json connection = {{"server", "127.0.0.1"},  {"port", erp.port()},
                           {"database", "Firma"},    {"authType", "sql_server"},
                           {"username", "kestrova"}, {"password", kPassword}};
  const json listed = post(api, "/api/subiekt-gt/warehouses", connection, 200);
  ASSERT_EQ(listed, json::parse(R"({"warehouses":[{"id":1,"name":"Magazyn główny"},)"
                                R"({"id":2,"name":"Sklep"}]})"));
  json wrong = connection;
  wrong["password"] = "nie to";
  const json refused = post(api, "/api/subiekt-gt/warehouses", wrong, 500);
  EXPECT_EQ(refused["code"], "connection_error");
  EXPECT_THAT(refused["message"].get<std::string>(),
              HasSubstr("Failed to fetch warehouses: failed to ping MSSQL database: Login failed "
                        "for user 'kestrova'."));

  json config = connection;
  config["priceLevel"] = 2;
  config["warehouseIds"] = {listed["warehouses"][0]["id"], listed["warehouses"][1]["id"]};
  const json wholesaler =
      post(api, "/api/wholesalers/create",
           {{"name", "Subiekt"}, {"type", "subiekt_gt_mssql"}, {"config", config}}, 201);
  EXPECT_EQ(wholesaler["config"]["password"], "********");
  const json platform =
      post(api, "/api/platforms/create",
           {{"name", "Sklep"}, {"type", "prestashop"}, {"config", shop.settings()}}, 201);
  const json integration = post(api, "/api/integrations/create",
                                {{"name", "Subiekt → Sklep"},
                                 {"wholesalerId", wholesaler["id"]},
                                 {"platformId", platform["id"]}},
                                201);

  const json final_line = server.execute(integration["id"]);
  EXPECT_EQ(final_line["level"], "success") << final_line.dump();
  EXPECT_EQ(final_line["message"], "[Sklep] Sync completed: 2 created, 0 updated, 0 mapped");
  const auto query = erp.events("rpc");
  ASSERT_EQ(query.size(), 1u);
  EXPECT_EQ(query[0]["params"], json({1, 2}));

  shop.with_shop([](const shops::prestashop::testing::FakeShop& shop) {
    ASSERT_EQ(shop.product_ids().size(), 2u);
    const std::int64_t drill = shop.product_ids()[0];
    const std::int64_t hammer = shop.product_ids()[1];
    EXPECT_EQ(shop.field(drill, "name"), "Wkrętarka 18V");
    EXPECT_EQ(shop.field(drill, "reference"), "WK-18");
    EXPECT_EQ(shop.field(drill, "ean13"), "5901234123457");
    EXPECT_EQ(shop.field(drill, "price"), "199.99");
    EXPECT_EQ(shop.quantity(drill), 7) << "3 + 4.5 over the two chosen warehouses, cut";
    EXPECT_EQ(shop.field(hammer, "name"), "Młotek");
    EXPECT_EQ(shop.quantity(hammer), 2) << "the closed warehouse does not count";
  });

  auto products = api.Get("/api/products?wholesaler_id=" + wholesaler["id"].dump());
  ASSERT_TRUE(products);
  const json page = json::parse(products->body);
  EXPECT_EQ(page["pagination"]["total"], 2);

  server.stop();
  EXPECT_THAT(testing::read_file(dir / "k.db"), Not(HasSubstr("ERP=x")));
  EXPECT_THAT(testing::read_file(dir / "k.log"), Not(HasSubstr("ERP=x")));
}

}  // namespace
}  // namespace kestrova
