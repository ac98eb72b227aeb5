#include "shops/prestashop/product_schema.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "shops/prestashop/testing/sample_documents.h"

namespace kestrova::shops::prestashop {
namespace {

TEST(ProductSchemaTest, ReadsFieldsLimitsAndReadOnlyFieldsFromTheSynopsis) {
  auto schema = read_product_schema(testing::samples::kProductSynopsis);
  ASSERT_TRUE(schema) << schema.error().message();
  EXPECT_TRUE(schema->has("state"));
  EXPECT_TRUE(schema->has("link_rewrite"));
  EXPECT_FALSE(schema->has("price_tax_excluded"));
  EXPECT_EQ(schema->read_only,
            (std::set<std::string, std::less<>>{"manufacturer_name", "quantity"}));
  EXPECT_EQ(schema->max_size("name"), 128u);
  EXPECT_EQ(schema->max_size("meta_title"), 255u);
  EXPECT_EQ(schema->max_size("meta_description"), 512u);
  EXPECT_EQ(schema->max_size("description"), std::numeric_limits<std::size_t>::max());
}

TEST(ProductSchemaTest, AnOlderShopsSynopsisKeepsTheDocumentedRules) {
  // No state, no limits, nothing marked read-only.
  const std::string synopsis =
      "<prestashop><product><reference/><name><language id=\"1\"/></name>"
      "<manufacturer_name/><meta_title/></product></prestashop>";
  auto schema = read_product_schema(synopsis);
  ASSERT_TRUE(schema) << schema.error().message();
  EXPECT_FALSE(schema->has("state"));
  EXPECT_TRUE(schema->read_only.contains("manufacturer_name"));
  EXPECT_EQ(schema->max_size("name"), 128u);
  EXPECT_EQ(schema->max_size("meta_title"), 128u);

  const ProductSchema documented = documented_product_schema();
  EXPECT_TRUE(documented.has("state"));
  EXPECT_TRUE(documented.has("associations"));
  EXPECT_FALSE(documented.has("price_tax_excluded"));
  EXPECT_EQ(documented.max_size("meta_description"), 512u);
}

TEST(ProductSchemaTest, RefusesAnswersThatAreNoSchema) {
  EXPECT_FALSE(read_product_schema("{\"product\":{}}"));
  EXPECT_FALSE(read_product_schema("<prestashop><errors/></prestashop>"));
}

}  // namespace
}  // namespace kestrova::shops::prestashop
