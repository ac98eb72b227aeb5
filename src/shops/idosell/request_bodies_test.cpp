/*
 * Checks the request bodies by parsing the built text back and comparing members, so spacing and
 * escaping style do not matter. The product helper gives a product with no weight, dimensions or
 * manufacturer, and edit_entry reduces an edit body to its single product object. The tests then
 * vary one property at a time and look at both the members that must be there and those that must
 * be absent.
 */
#include "shops/idosell/request_bodies.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova::shops::idosell {
namespace {

using nlohmann::json;

engine::StandardProduct product() {
  engine::StandardProduct p;
  p.sku = "SKU-1";
  p.name = "Wiertarka & <b>";
  p.description = "Opis";
  p.price = 100;
  p.stock = 5;
  p.ean = "5901234123457";
  return p;
}

// Builds the body for shop id "1001" and warehouse 3, the values the edit tests expect to read
// back.
json edit_entry(const engine::StandardProduct& p) {
  const std::vector<EditEntry> entries{{&p, "1001"}};
  auto body = edit_body(entries, 3);
  EXPECT_TRUE(body);
  return json::parse(*body)["params"]["products"][0];
}

// Each case is checked twice, once on gross_price and once on the price in the edit body, so a
// builder that stopped using the function would be noticed. The third case has a gross price of 50
// that must win over 100 at 8 percent.
TEST(IdoSellRequestBodiesTest, GrossPriceRules) {
  const struct {
    double gross, net, vat, expected;
  } cases[] = {{0, 100, 8, 108}, {0, 100, 0, 123}, {50, 100, 8, 50}, {0, 100, -5, 123}};
  for (const auto& c : cases) {
    engine::StandardProduct p;
    p.price_gross = c.gross;
    p.price = c.net;
    p.vat_rate = c.vat;
    EXPECT_DOUBLE_EQ(gross_price(p), c.expected) << c.gross << " " << c.net << " " << c.vat;
    EXPECT_DOUBLE_EQ(edit_entry(p)["productRetailPrice"].get<double>(), c.expected);
  }
}

TEST(IdoSellRequestBodiesTest, EditEntryCarriesTheListedMembersWithTheirTypes) {
  engine::StandardProduct p = product();
  const json entry = edit_entry(p);
  EXPECT_EQ(entry["productId"], "1001");
  EXPECT_EQ(entry["productDisplayedCode"], "SKU-1");
  EXPECT_EQ(entry["productSizeCodeExternal"], "SKU-1");
  EXPECT_EQ(entry["productVat"], 23);
  EXPECT_EQ(entry["shopsMask"], 1);
  const json size = entry["productSizes"][0];
  EXPECT_EQ(size["sizeId"], "uniw");
  EXPECT_EQ(size["productCode"], "SKU-1");
  EXPECT_EQ(size["productSizeCodeProducer"], "5901234123457");
  // Both the warehouse id and the quantity must be numbers; a text "3" would not compare equal.
  EXPECT_EQ(size["productStocksData"],
            json::parse(R"({"productStockQuantities":[{"stockId":3,"productSizeQuantity":5}]})"));
  // The helper's product has weight and measures of 0, which must leave the members out and not
  // send zeros.
  EXPECT_FALSE(entry.contains("productWeight"));
  EXPECT_FALSE(entry.contains("productDimensions"));

  p.ean.clear();
  EXPECT_FALSE(edit_entry(p)["productSizes"][0].contains("productSizeCodeProducer"));
}

// Runs the same figures through the edit body and the attribute body, as both must follow the same
// rules. A weight of 1.2345 must become 1234, not 1235, and one measure above 0 must bring all
// three along.
TEST(IdoSellRequestBodiesTest, WeightAndDimensionsMembers) {
  const struct {
    double weight, width, height, depth;
    json expected_weight;  // null: no member
    json expected_dimensions;
  } cases[] = {
      {1.2345, 0, 0, 0, 1234, nullptr},
      {0.5, 0, 0, 0, 500, nullptr},
      {0, 0, 0, 0, nullptr, nullptr},
      {0, 10, 0, 0, nullptr, {{"productWidth", 10}, {"productHeight", 0}, {"productLength", 0}}},
      {0, 0, 0, 2.5, nullptr, {{"productWidth", 0}, {"productHeight", 0}, {"productLength", 2.5}}},
  };
  for (const auto& c : cases) {
    engine::StandardProduct p = product();
    p.weight = c.weight;
    p.width = c.width;
    p.height = c.height;
    p.depth = c.depth;
    const json entry = edit_entry(p);
    // A missing member reads as null here, so one comparison covers both a wrong value and a
    // member that should not exist.
    EXPECT_EQ(entry.value("productWeight", json()), c.expected_weight) << c.weight;
    EXPECT_EQ(entry.value("productDimensions", json()), c.expected_dimensions) << c.width;

    engine::UpdateAttributesProduct record;
    record.product_id = 9;
    record.width = c.width;
    record.height = c.height;
    record.depth = c.depth;
    record.weight = c.weight;
    auto attributes = attributes_body(std::vector{record});
    ASSERT_TRUE(attributes);
    const json item = json::parse(*attributes)["params"]["products"][0];
    EXPECT_EQ(item.value("productWeight", json()), c.expected_weight);
    EXPECT_EQ(item.value("productDimensions", json()), c.expected_dimensions);
  }
}

TEST(IdoSellRequestBodiesTest, CreateEntry) {
  engine::StandardProduct p = product();
  p.manufacturer = "Bosch";
  p.weight = 2;  // follows in the attribute request, not here
  const std::vector<const engine::StandardProduct*> list{&p};
  // The list holds a pointer to p, so a later change to p shows in the next body built from it.
  auto body = create_body(list, 2, "y");
  ASSERT_TRUE(body);
  const json params = json::parse(*body)["params"];
  EXPECT_EQ(params["settings"], json::parse(R"({"settingAddingProducerAllowed":"y"})"));
  EXPECT_EQ(params["picturesSettings"], json::object());
  const json entry = params["products"][0];
  // The name contains an ampersand and angle brackets, which must come back unchanged after
  // parsing.
  EXPECT_EQ(entry["productNames"],
            json::parse(
                R"({"productNamesLangData":[{"langId":"pol","productName":"Wiertarka & <b>"}]})"));
  EXPECT_EQ(entry["productLongDescriptions"]["productLongDescriptionsLangData"][0]
                 ["productLongDescription"],
            "Opis");
  EXPECT_EQ(entry["productInVisible"], "y");
  EXPECT_EQ(entry["producerName"], "Bosch");
  // No gross price and no rate are set, so 100 is multiplied by 1.23.
  EXPECT_DOUBLE_EQ(entry["productRetailPrice"].get<double>(), 123);
  EXPECT_EQ(entry["productSizes"][0]["productStocksData"]["productStockQuantities"][0]["stockId"],
            2);
  for (const char* absent : {"productWeight", "productDimensions", "productId"}) {
    EXPECT_FALSE(entry.contains(absent)) << absent;
  }
  // The product does have an EAN, so this shows that the create body leaves it out on purpose and
  // not for lack of a value.
  EXPECT_FALSE(entry["productSizes"][0].contains("productSizeCodeProducer"));
  p.manufacturer.clear();
  EXPECT_FALSE(
      json::parse(*create_body(list, 2, "n"))["params"]["products"][0].contains("producerName"));
}

TEST(IdoSellRequestBodiesTest, CorrectionsAndPictures) {
  const std::vector<StockCorrection> stocks{{"1001", 7}};
  // Compares the whole document, which pins the types as well: the stock id is the text "4", while
  // the quantity is the number 7.
  EXPECT_EQ(json::parse(*stock_body(stocks, 4)), json::parse(R"({"params":{"products":[
      {"ident":{"identType":"id","identValue":"1001"},
       "sizes":[{"ident":{"identType":"id","identValue":"uniw"},
                 "quantity":{"stocks":[{"stock_id":"4",
                   "quantity_operation":{"operation":"set","quantity":7}}]}}]}]}})"));
  // The first price uses its own rate of 8 and the second, with a rate of 0, falls back to 1.23,
  // which gives 108 and 123.
  const std::vector<PriceCorrection> prices{{"1001", 100, 8}, {"1002", 100, 0}};
  const json price = json::parse(*price_body(prices));
  EXPECT_EQ(price["params"]["settings"], json::parse(R"({"settingModificationType":"edit"})"));
  EXPECT_DOUBLE_EQ(price["params"]["products"][0]["productRetailPrice"].get<double>(), 108);
  EXPECT_DOUBLE_EQ(price["params"]["products"][1]["productRetailPrice"].get<double>(), 123);
  EXPECT_EQ(price["params"]["products"][0]["productId"], "1001");

  // One record has an EAN and no pictures, the other pictures and no EAN, so each body has one
  // record with nothing to add.
  std::vector<engine::UpdateAttributesProduct> records(2);
  records[0].product_id = 5;
  records[0].ean = "590";
  records[1].product_id = 6;
  records[1].image_urls = {"https://a/1.jpg", "https://a/2.jpg", "https://a/3.jpg"};
  const json attributes = json::parse(*attributes_body(records))["params"]["products"];
  EXPECT_EQ(
      attributes[0],
      json::parse(
          R"({"productId":5,"productSizes":[{"sizeId":"uniw","productSizeCodeProducer":"590"}]})"));
  // A record without attributes keeps its place in the list with just its id.
  EXPECT_EQ(attributes[1], json::parse(R"({"productId":6})"));
  std::size_t entries = 0;
  const json images = json::parse(*images_body(records, entries))["params"];
  // The record without addresses is left out of the pictures, so product 6 comes first in the
  // array and is the only one counted.
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(images["productsImagesSettings"], json::parse(R"({"productsImagesSourceType":"url"})"));
  EXPECT_EQ(images["productsImages"][0]["productIdent"],
            json::parse(R"({"identValue":"6","productIdentType":"id"})"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(images["productsImages"][0]["productImages"][i]["productImageNumber"], i + 1);
  }
}

// The NaN passes through the gross price calculation into the body, and the failure must come back
// as an error result, not as broken JSON.
TEST(IdoSellRequestBodiesTest, ANumberThatCannotBeWrittenFailsTheBody) {
  engine::StandardProduct p = product();
  p.price = std::numeric_limits<double>::quiet_NaN();
  const std::vector<EditEntry> entries{{&p, "1"}};
  EXPECT_FALSE(edit_body(entries, 1));
}

}  // namespace
}  // namespace kestrova::shops::idosell
