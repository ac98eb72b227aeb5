#include "api/handlers/integrations_products_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/config_api.h"
#include "api/testing/run_world.h"

namespace kestrova::api::handlers {
namespace {

using ::testing::ElementsAre;
using testing::error_body;
using testing::RunWorld;

class IntegrationProductRoutesTest : public ::testing::Test {
 protected:
  IntegrationProductRoutesTest() {
    std::int32_t w = world.add_wholesaler("w");
    integration = world.add_integration(w, world.add_platform());
    other = world.add_integration(w, world.add_platform());
    for (int i = 0; i < 3; ++i) {
      products.push_back(world.add_product({.wholesaler_id = w,
                                            .wholesaler_product_id = "P" + std::to_string(i),
                                            .sku = "SKU" + std::to_string(i),
                                            .name = "Name " + std::to_string(i)}));
    }
  }

  // Mapping ids of the answer, in order.
  std::vector<std::int32_t> ids(const std::string& query) {
    auto answer = world.get(path() + query);
    EXPECT_EQ(answer.status, 200) << query;
    const auto page = answer.json();
    std::vector<std::int32_t> out;
    for (const auto& row : page["data"]) out.push_back(row["id"].get<std::int32_t>());
    return out;
  }

  std::string path() { return "/api/integrations/" + std::to_string(integration) + "/products"; }

  RunWorld world;
  std::int32_t integration = 0;
  std::int32_t other = 0;
  std::vector<std::int32_t> products;
};

TEST_F(IntegrationProductRoutesTest, ListsOnePageWithTheProductsNameAndSku) {
  std::int32_t full = world.add_mapping({.integration_id = integration,
                                         .product_id = products[0],
                                         .platform_product_id = "shop-1",
                                         .price = "12.50",
                                         .currency = "PLN",
                                         .quantity = 4});
  std::int32_t bare = world.add_mapping(
      {.integration_id = integration, .product_id = products[1], .platform_product_id = "shop-2"});
  world.add_mapping({.integration_id = other, .product_id = products[0]});
  world.exec(
      fmt::format("UPDATE integration_products SET created_at = '2025-03-14 10:05:09.5+02:00', "
                  "updated_at = '2025-03-14 10:05:09+02:00' WHERE id = {};"
                  "UPDATE integration_products SET created_at = '2025-03-15 10:00:00+02:00', "
                  "updated_at = NULL WHERE id = {};"
                  "UPDATE products SET name = NULL, sku = 'S<1>' WHERE id = {}",
                  full, bare, products[1]));

  EXPECT_EQ(
      world.get(path()).body,
      R"({"data":[)"
      R"({"id":2,"integration_id":1,"product_id":2,"platform_product_id":"shop-2",)"
      R"("price":"","currency":"","quantity":0,"product_name":"","product_sku":"S\u003c1\u003e",)"
      R"("created_at":"2025-03-15T08:00:00Z","updated_at":""},)"
      R"({"id":1,"integration_id":1,"product_id":1,"platform_product_id":"shop-1",)"
      R"("price":"12.50","currency":"PLN","quantity":4,"product_name":"Name 0",)"
      R"("product_sku":"SKU0","created_at":"2025-03-14T08:05:09Z",)"
      R"("updated_at":"2025-03-14T08:05:09Z"}],)"
      R"("total":2,"page":1,"per_page":50,"total_pages":1})"
      "\n");

  // An integration without a row, or without mappings, gives an empty page.
  EXPECT_EQ(world.get("/api/integrations/999/products").body,
            R"({"data":[],"total":0,"page":1,"per_page":50,"total_pages":0})"
            "\n");
  EXPECT_EQ(world.get("/api/integrations/abc/products").body,
            error_body("VALIDATION_ERROR", "Invalid ID parameter"));
}

TEST_F(IntegrationProductRoutesTest, OrdersAndPagesAsAsked) {
  // Prices as text: "9.00" sorts after "10.00".
  const struct {
    std::string price;
    int quantity;
    std::string created;
  } rows[] = {{"9.00", 3, "2025-01-01 00:00:02+00:00"},
              {"10.00", 1, "2025-01-01 00:00:01+00:00"},
              {"100.00", 2, "2025-01-01 00:00:03+00:00"}};
  std::vector<std::int32_t> ids_in_order;
  for (int i = 0; i < 3; ++i) {
    std::int32_t id = world.add_mapping({.integration_id = integration,
                                         .product_id = products[i],
                                         .platform_product_id = "p" + std::to_string(3 - i),
                                         .price = rows[i].price,
                                         .quantity = rows[i].quantity});
    world.exec(fmt::format("UPDATE integration_products SET created_at = '{}' WHERE id = {}",
                           rows[i].created, id));
    ids_in_order.push_back(id);
  }
  const auto [a, b, c] = std::tuple(ids_in_order[0], ids_in_order[1], ids_in_order[2]);

  const struct {
    std::string query;
    std::vector<std::int32_t> ids;
  } cases[] = {
      {"", {c, a, b}},
      {"?order=asc", {b, a, c}},
      {"?orderBy=price&order=ASC", {b, c, a}},
      {"?orderBy=price", {a, c, b}},
      {"?orderBy=quantity&order=aSc", {b, c, a}},
      {"?orderBy=platform_product_id&order=asc", {c, b, a}},
      {"?orderBy=id&order=asc", {a, b, c}},
      {"?orderBy=name", {c, a, b}},
      {"?orderBy=id%3BDROP%20TABLE%20products&order=asc", {b, a, c}},
      {"?per_page=2", {c, a}},
      {"?per_page=2&page=2", {b}},
      {"?per_page=2&page=0", {c, a}},
      {"?per_page=1001", {c, a, b}},
  };
  for (const auto& t : cases) EXPECT_EQ(ids(t.query), t.ids) << t.query;

  const struct {
    std::string query;
    int page;
    int per_page;
    int total_pages;
  } paging[] = {{"?per_page=2", 1, 2, 2},
                {"?per_page=1000", 1, 1000, 1},
                {"?per_page=1001", 1, 50, 1},
                {"?per_page=0&page=-1", 1, 50, 1},
                {"?page=5", 5, 50, 1}};
  for (const auto& p : paging) {
    auto page = world.get(path() + p.query).json();
    EXPECT_EQ(page["page"], p.page) << p.query;
    EXPECT_EQ(page["per_page"], p.per_page) << p.query;
    EXPECT_EQ(page["total"], 3) << p.query;
    EXPECT_EQ(page["total_pages"], p.total_pages) << p.query;
  }
}

TEST_F(IntegrationProductRoutesTest, ClearRemovesOnlyThatIntegrationsMappings) {
  world.add_mapping({.integration_id = integration, .product_id = products[0]});
  world.add_mapping({.integration_id = other, .product_id = products[0]});
  const std::string clear = path() + "/clear";
  for (int round = 0; round < 2; ++round) {
    auto answer = world.del(clear);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"message\":\"Integration products cleared\"}\n");
  }
  EXPECT_EQ(world.count("SELECT count(*) FROM integration_products"), 1);
  EXPECT_EQ(world.del("/api/integrations/+/products/clear").status, 400);
}

}  // namespace
}  // namespace kestrova::api::handlers
