/*
 * Tests the sorting of products against mapping rows, the reading of stored price texts, the index
 * lookup and the progress log. The row and product helpers build the smallest records the
 * comparison needs, and the sorting cases pass one product at a time so that the group sizes tell
 * where it went. The index is checked against a plain scan of the same list.
 */
#include "shops/idosell/planning.h"

#include <random>

#include <gtest/gtest.h>

namespace kestrova::shops::idosell {
namespace {

constexpr std::int32_t kIntegration = 7;

// The integration defaults to the one the tests sort for; a case passes another to make a row that
// must not match.
catalogue::IntegrationProduct row(std::int32_t product_id, std::optional<std::string> price,
                                  std::optional<std::int32_t> quantity,
                                  std::int32_t integration = kIntegration) {
  catalogue::IntegrationProduct r;
  r.id = product_id * 10;
  r.integration_id = integration;
  r.product_id = product_id;
  r.platform_product_id = std::to_string(1000 + product_id);
  r.price = std::move(price);
  r.quantity = quantity;
  return r;
}

engine::StandardProduct product(std::int32_t id, double price, std::int64_t stock) {
  engine::StandardProduct p;
  p.db_product_id = id;
  p.price = price;
  p.stock = stock;
  return p;
}

// Each case puts one product through sort_products with its own rows. In the last one the stock is
// 2^32 + 5, which becomes 5 as a 32-bit integer and so equals the stored quantity.
TEST(IdoSellPlanningTest, SortsByPriceAndStockAgainstTheMappingRow) {
  enum Group { kSkipped, kChanged, kNew };
  const struct {
    const char* name;
    engine::StandardProduct product;
    std::vector<catalogue::IntegrationProduct> rows;
    Group group;
  } cases[] = {
      {"same price text and stock", product(1, 10, 5), {row(1, "10.00", 5)}, kSkipped},
      {"10.004 against 10.00", product(1, 10.004, 5), {row(1, "10.00", 5)}, kChanged},
      {"price 0 whatever is stored", product(1, 0, 5), {row(1, "99.99", 5)}, kSkipped},
      {"stock changed", product(1, 10, 6), {row(1, "10.00", 5)}, kChanged},
      {"NULL quantity counts as 0", product(1, 10, 0), {row(1, "10.00", std::nullopt)}, kSkipped},
      {"price text not a number", product(1, 10, 5), {row(1, "abc", 5)}, kChanged},
      {"price text with a tail", product(1, 12, 5), {row(1, "12zł", 5)}, kSkipped},
      {"no row", product(1, 10, 5), {}, kNew},
      {"row of another integration", product(1, 10, 5), {row(1, "10.00", 5, 8)}, kNew},
      {"first row of a pair wins",
       product(1, 10, 5),
       {row(1, "10.00", 5), row(1, "1.00", 1)},
       kSkipped},
      {"stock compared as 32 bits",
       product(1, 10, (std::int64_t{1} << 32) + 5),
       {row(1, "10.00", 5)},
       kSkipped},
  };
  // A log without sinks, as the messages do not matter here.
  common::ProcessLog log{std::vector<std::shared_ptr<common::LogSink>>{}};
  for (const auto& c : cases) {
    const MappingIndex index(c.rows);
    // The groups point into a temporary vector that is gone after this statement, so only their
    // sizes may be read below.
    const ProductGroups groups = sort_products({c.product}, index, kIntegration, log);
    EXPECT_EQ(groups.skipped, c.group == kSkipped ? 1u : 0u) << c.name;
    EXPECT_EQ(groups.changed.size(), c.group == kChanged ? 1u : 0u) << c.name;
    EXPECT_EQ(groups.fresh.size(), c.group == kNew ? 1u : 0u) << c.name;
  }
}

// Covers a tail after the number, a missing whole or fraction part, both signs, and texts without
// a digit, which read as 0.
TEST(IdoSellPlanningTest, LeadingPriceReadsTheNumberAtTheStart) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"10.00", 10}, {"10.5x", 10.5}, {"", 0},  {"x1", 0}, {".5", 0.5},
               {"-2", -2},    {"+3.25", 3.25}, {".", 0}, {"7.", 7}};
  for (const auto& c : cases) EXPECT_EQ(leading_price(c.text), c.value) << c.text;
}

// The index finds what a scan of the list in order finds, for random lists
// with repeated pairs and other integrations' rows.
TEST(IdoSellPlanningTest, IndexAgreesWithAScan) {
  std::mt19937 random(42);
  std::vector<catalogue::IntegrationProduct> rows;
  for (int i = 0; i < 2000; ++i) {
    // Products 0 to 499 in integrations 6 to 8 make 1500 possible pairs, so 2000 rows are bound to
    // repeat some.
    auto r = row(static_cast<std::int32_t>(random() % 500), "1.00", i,
                 static_cast<std::int32_t>(6 + random() % 3));
    r.id = i;
    rows.push_back(r);
  }
  const MappingIndex index(rows);
  // Integrations 5 and 9 and products from 500 up have no rows, so the misses are compared too.
  for (std::int32_t integration = 5; integration <= 9; ++integration) {
    for (std::int32_t product_id = 0; product_id < 520; ++product_id) {
      const catalogue::IntegrationProduct* scanned = nullptr;
      for (const auto& r : rows) {
        if (r.integration_id == integration && r.product_id == product_id) {
          scanned = &r;
          break;
        }
      }
      // Compares addresses, not contents: for a repeated pair the index must return the first row
      // of the list itself.
      EXPECT_EQ(index.find(integration, product_id), scanned) << integration << "/" << product_id;
    }
  }
}

// With no rows, each product counts as new, so the New figure equals the number processed. The
// last 5000 products add no message.
TEST(IdoSellPlanningTest, ProgressEveryTenThousandProducts) {
  auto sink = std::make_shared<common::MemorySink>();
  common::ProcessLog log({sink});
  std::vector<engine::StandardProduct> products(25000);
  const std::vector<catalogue::IntegrationProduct> rows;
  const MappingIndex index(rows);
  (void)sort_products(products, index, kIntegration, log);
  EXPECT_EQ(sink->messages(),
            (std::vector<std::string>{
                "IdoSellAdapter: Categorization progress - 10000/25000 products processed "
                "(Skipped: 0, Updated: 0, New: 10000)",
                "IdoSellAdapter: Categorization progress - 20000/25000 products processed "
                "(Skipped: 0, Updated: 0, New: 20000)"}));
}

}  // namespace
}  // namespace kestrova::shops::idosell
