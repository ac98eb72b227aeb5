/*
 * Feeds small handwritten pages to the products and inventories decoders and checks the exact
 * fault message or the resulting records. One test holds pages with several faults, where a single
 * message must come out; the other holds repeated members whose earlier copies are faulty or
 * differ, where the page must still succeed. The expected values are spelled out here, with no
 * second decoder to compare against.
 */
#include "sources/aw_narzedzia_json/api_pages.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova::sources {
namespace {

using ::testing::ElementsAre;

// Pages are read member by member as written; these pin that the outcome is
// still that of the whole page: order in the text does not pick the fault,
// and a repeated member replaces the earlier one.
TEST(ApiPagesTest, TheFirstFaultInReadingOrderIsReportedWhereverItIsWritten) {
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  // The rank of a fault follows the mapping: items by index, title before dimensions, and data
  // before meta. So title is reported although depth is written first.
  const std::vector<Case> cases = {
      {"meta written before data", R"({"meta":{"totalPages":"2"},"data":[{"productId":1}]})",
       "data[0].productId: expected a string, got number 1"},
      {"later member written first",
       R"({"data":[{"product":{"dimensions":{"depth":"x"},"title":5}}]})",
       "data[0].product.title: expected a string, got number 5"},
      {"earlier item wins", R"({"data":[{"product":{"images":[1]}},{"productId":2}]})",
       "data[0].product.images[0]: expected a string, got number 1"},
      {"a later fault survives a repeated sibling",
       R"({"data":[{"productId":[1],"updatedAt":"t","updatedAt":{}}]})",
       "data[0].productId: expected a string, got array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = decode_products_page(c.body);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), c.error);
  }
}

TEST(ApiPagesTest, ARepeatedMemberReplacesTheEarlierOneAndItsFault) {
  const auto page = decode_products_page(
      R"({"data":[{"productId":7,"productId":"A",)"
      R"("product":{"title":"old","brand":"B","weight":"x"},)"
      R"("product":{"description":"d","images":[3],"images":["u"],"brand":1,"brand":null}}],)"
      R"("meta":{"hasNextPage":true,"hasNextPage":null,"totalPages":"x","totalPages":4}})");
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->items.size(), 1u);
  const engine::StandardProduct& p = page->items[0];
  EXPECT_EQ(p.wholesaler_product_id, "A");
  // The second product replaces the first as a whole and is not merged into it, so the title "old"
  // and the misfit weight are both gone.
  EXPECT_EQ(p.name, "");
  EXPECT_EQ(p.description, "d");
  EXPECT_EQ(p.manufacturer, "");
  EXPECT_FALSE(p.attributes.contains("brand"));
  EXPECT_THAT(p.image_urls, ElementsAre("u"));
  EXPECT_EQ(page->meta.total_pages, 4);
  EXPECT_FALSE(page->meta.has_next_page);

  // The same rule one level up: the fractional quantity goes away with the list that held it.
  const auto replaced_data = decode_inventories_page(
      R"({"data":[{"inventory":{"quantity":1.5}}],"data":[{"productId":"B","inventory":{"quantity":3}}]})");
  ASSERT_TRUE(replaced_data) << replaced_data.error().message();
  ASSERT_EQ(replaced_data->items.size(), 1u);
  EXPECT_EQ(replaced_data->items[0].product_id, "B");
  EXPECT_EQ(replaced_data->items[0].quantity, 3);
}

}  // namespace
}  // namespace kestrova::sources
