#include "shops/prestashop/product_document.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "common/process_log.h"
#include "shops/prestashop/product_conversion.h"
#include "shops/prestashop/testing/sample_documents.h"

namespace kestrova::shops::prestashop {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

ProductSchema shop_schema() { return *read_product_schema(testing::samples::kProductSynopsis); }

// A written document, parsed back.
class Written {
 public:
  explicit Written(const std::string& body) {
    EXPECT_TRUE(document_.load_string(body.c_str())) << body;
    product_ = document_.child("prestashop").child("product");
  }
  bool has(const char* field) const { return static_cast<bool>(product_.child(field)); }
  std::string text(const char* field, const char* language = "1") const {
    pugi::xml_node element = product_.child(field);
    for (pugi::xml_node entry : element.children("language")) {
      if (std::string_view(entry.attribute("id").value()) == language) return entry.text().get();
    }
    return element.text().get();
  }
  std::vector<std::string> categories() const {
    std::vector<std::string> ids;
    for (pugi::xml_node category : product_.child("associations").child("categories").children()) {
      ids.push_back(category.child("id").text().get());
    }
    return ids;
  }
  pugi::xml_node product() const { return product_; }

 private:
  pugi::xml_document document_;
  pugi::xml_node product_;
};

PrestaShopProduct drill() {
  return {.reference = "R&D<1>",
          .name = {{"1", "Wiertarka & <wkrętarka>"}},
          .description = {{"1", "<p>Sharp</p>"}},
          .description_short = {{"1", "Wiertarka"}},
          .price = 12.5,
          .price_tax_excluded = 12.5,
          .ean13 = "5901234123457",
          .manufacturer_id = 4,
          .weight = 1.5,
          .width = 10,
          .meta_title = {{"1", "Wiertarka & <wkrętarka>"}},
          .meta_description = {{"1", "<p>Sharp</p>"}},
          .categories = {{{"id", 15}}}};
}

TEST(ProductDocumentTest, NewProductIsFiledVisibleAndWithinTheShopsLimits) {
  const Written created(new_product_body(drill(), shop_schema()));
  EXPECT_EQ(created.text("reference"), "R&D<1>");
  EXPECT_EQ(created.text("name"), "Wiertarka & <wkrętarka>");
  EXPECT_EQ(created.text("link_rewrite"), "wiertarka-wkretarka");
  EXPECT_EQ(created.text("id_category_default"), "15");
  EXPECT_THAT(created.categories(), ElementsAre("15"));
  EXPECT_EQ(created.text("state"), "1");
  EXPECT_EQ(created.text("active"), "1");
  EXPECT_EQ(created.text("id_manufacturer"), "4");
  EXPECT_EQ(created.text("price"), "12.50");
  EXPECT_EQ(created.text("weight"), "1.50");
  EXPECT_EQ(created.text("ean13"), "5901234123457");
  EXPECT_EQ(created.text("description"), "<p>Sharp</p>");
  // Meta fields refuse markup.
  EXPECT_EQ(created.text("meta_description"), "Sharp");
  EXPECT_EQ(created.text("meta_title"), "Wiertarka &");
  // Read-only or unknown to the shop: never written.
  for (const char* absent :
       {"manufacturer_name", "quantity", "price_tax_excluded", "id", "height"}) {
    EXPECT_FALSE(created.has(absent)) << absent;
  }
}

TEST(ProductDocumentTest, NewProductTextsAreCutToTheSchemasLimits) {
  PrestaShopProduct product = drill();
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "żó";  // 200 characters, 400 bytes
  product.name = {{"1", long_name}};
  product.meta_title = product.name;
  product.meta_description = {{"1", std::string(3000, 'd')}};
  product.price = 0;

  ProductSchema schema = shop_schema();
  schema.max_sizes["meta_title"] = 100;
  const Written created(new_product_body(product, schema));
  EXPECT_EQ(created.text("name"), long_name.substr(0, 256));  // 128 two-byte characters
  EXPECT_EQ(created.text("meta_title"), long_name.substr(0, 200));
  EXPECT_EQ(created.text("meta_description"), std::string(512, 'd'));
  EXPECT_EQ(created.text("link_rewrite").size(), 128u);
  // A new product needs a price, even 0.
  EXPECT_EQ(created.text("price"), "0.00");

  // An older shop without `state`: the field is left out.
  schema.fields.erase("state");
  EXPECT_FALSE(Written(new_product_body(product, schema)).has("state"));
}

TEST(ProductDocumentTest, NewProductBodyLayout) {
  const PrestaShopProduct product{.reference = "R1",
                                  .name = {{"1", "Saw"}},
                                  .description = {{"1", "Sharp"}},
                                  .description_short = {{"1", "Saw"}},
                                  .price = 9.5,
                                  .categories = {{{"id", 2}}}};
  EXPECT_EQ(new_product_body(product, documented_product_schema()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<prestashop xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n"
            "  <product>\n"
            "    <id_category_default>2</id_category_default>\n"
            "    <reference>R1</reference>\n"
            "    <state>1</state>\n"
            "    <price>9.50</price>\n"
            "    <active>1</active>\n"
            "    <link_rewrite>\n"
            "      <language id=\"1\">saw</language>\n"
            "    </link_rewrite>\n"
            "    <name>\n"
            "      <language id=\"1\">Saw</language>\n"
            "    </name>\n"
            "    <description>\n"
            "      <language id=\"1\">Sharp</language>\n"
            "    </description>\n"
            "    <description_short>\n"
            "      <language id=\"1\">Saw</language>\n"
            "    </description_short>\n"
            "    <associations>\n"
            "      <categories>\n"
            "        <category>\n"
            "          <id>2</id>\n"
            "        </category>\n"
            "      </categories>\n"
            "    </associations>\n"
            "  </product>\n"
            "</prestashop>\n");
}

// The owner's product as the shop sends it back, with its read-only fields.
std::string owners_product_answer() {
  std::string answer = testing::samples::kOwnersProduct;
  const std::string extra =
      "<id><![CDATA[42]]></id><manufacturer_name><![CDATA[Acme]]></manufacturer_name>"
      "<quantity><![CDATA[3]]></quantity>";
  answer.insert(answer.find("<product>") + 9, extra);
  return answer;
}

TEST(ProductDocumentTest, UpdateChangesOnlyTheManagedFields) {
  PrestaShopProduct product = drill();
  product.id = 42;
  product.price = 0;  // the source has no price: the shop's stays
  auto body = updated_product_body(owners_product_answer(), product, shop_schema());
  ASSERT_TRUE(body) << body.error().message();
  const Written updated(*body);

  EXPECT_EQ(updated.text("id"), "42");
  EXPECT_EQ(updated.text("name"), "Wiertarka & <wkrętarka>");
  EXPECT_EQ(updated.text("reference"), "R&D<1>");
  EXPECT_EQ(updated.text("ean13"), "5901234123457");
  EXPECT_EQ(updated.text("id_manufacturer"), "4");
  EXPECT_EQ(updated.text("price"), "123.45");
  // The owner's work stays: categories, friendly URL, other languages, features.
  EXPECT_THAT(updated.categories(), ElementsAre("2", "5"));
  EXPECT_EQ(updated.text("id_category_default"), "5");
  EXPECT_EQ(updated.text("link_rewrite"), "awesome-product");
  EXPECT_EQ(updated.text("name", "2"), "Nom du produit");
  EXPECT_EQ(updated.text("supplier_reference"), "ABCDEF");
  EXPECT_EQ(updated.product()
                .child("associations")
                .child("product_features")
                .child("product_feature")
                .child("id_feature_value")
                .text()
                .get(),
            std::string("21"));
  // A document carrying these is refused by the shop.
  EXPECT_FALSE(updated.has("manufacturer_name"));
  EXPECT_FALSE(updated.has("quantity"));

  // What the source lacks keeps the shop's value.
  product.reference = "";
  product.description = {{"1", ""}};
  product.ean13 = "";
  auto sparse = updated_product_body(owners_product_answer(), product, shop_schema());
  ASSERT_TRUE(sparse) << sparse.error().message();
  const Written kept(*sparse);
  EXPECT_EQ(kept.text("reference"), "123456");
  EXPECT_EQ(kept.text("description"), "Description");
  EXPECT_EQ(kept.text("ean13"), "1231231231231");
}

TEST(ProductDocumentTest, UpdateFilesAProductThatHasNoCategory) {
  std::string answer = owners_product_answer();
  const auto categories = answer.find("<categories>");
  answer.erase(categories, answer.find("</categories>") + 13 - categories);
  const auto link_rewrite = answer.find("<link_rewrite>");
  answer.erase(link_rewrite, answer.find("</link_rewrite>") + 15 - link_rewrite);

  auto body = updated_product_body(answer, drill(), shop_schema());
  ASSERT_TRUE(body) << body.error().message();
  const Written updated(*body);
  EXPECT_THAT(updated.categories(), ElementsAre("15"));
  EXPECT_EQ(updated.text("id_category_default"), "15");
  EXPECT_EQ(updated.text("link_rewrite"), "wiertarka-wkretarka");

  EXPECT_FALSE(updated_product_body("<html>Fatal error", drill(), shop_schema()));
  EXPECT_FALSE(updated_product_body("<prestashop><errors/></prestashop>", drill(), shop_schema()));
}

TEST(ProductDocumentTest, AttributeChangesKeepTheRest) {
  auto body = attributes_body(owners_product_answer(),
                              {.ean13 = "", .weight = 0, .height = 2.5, .manufacturer_id = 9},
                              shop_schema());
  ASSERT_TRUE(body) << body.error().message();
  const Written updated(*body);
  EXPECT_EQ(updated.text("ean13"), "1231231231231");  // no valid EAN given: kept
  EXPECT_EQ(updated.text("weight"), "0.00");
  EXPECT_EQ(updated.text("height"), "2.50");
  EXPECT_EQ(updated.text("id_manufacturer"), "9");
  EXPECT_EQ(updated.text("name"), "My awesome Product");
  EXPECT_FALSE(updated.has("manufacturer_name"));
}

TEST(ProductConversionTest, MapsTheStandardProductInLanguageOne) {
  auto sink = std::make_shared<common::MemorySink>();
  common::ProcessLog log({sink});
  engine::StandardProduct product;
  product.sku = "S-1";
  product.wholesaler_product_id = "W-1";
  product.name = "Saw";
  product.description = "Sharp";
  product.price = 19.999;
  product.stock = 3;
  product.image_urls = {"http://img/a.jpg", "http://img/b.jpg"};
  product.manufacturer = "Acme";
  product.ean = "5901234123457";
  product.category = "15";
  product.attributes = {{"colour", "red"}};

  const ConvertedProduct converted = convert_to_prestashop_product(product, log);
  const PrestaShopProduct& document = converted.document;
  EXPECT_EQ(document.reference, "S-1");
  EXPECT_EQ(document.name.at("1"), "Saw");
  EXPECT_EQ(document.description_short.at("1"), "Saw");
  EXPECT_EQ(document.meta_description.at("1"), "Sharp");
  EXPECT_EQ(document.ean13, "5901234123457");
  EXPECT_EQ(document.manufacturer, "Acme");
  EXPECT_EQ(document.categories, (std::vector<nlohmann::json>{{{"id", 15}}}));
  EXPECT_EQ(document.custom_data, product.attributes);
  ASSERT_EQ(document.images.size(), 2u);
  EXPECT_EQ(document.images[0]["cover"], true);
  EXPECT_EQ(document.images[1]["cover"], false);
  EXPECT_FALSE(converted.ean_left_out);
  EXPECT_FALSE(converted.category_defaulted);
  EXPECT_THAT(
      sink->messages(),
      ElementsAre("📋 Converting product W-1: Name=Saw, SKU=S-1, EAN=5901234123457, Price=20.00, "
                  "Stock=3, Category=15, Active=1",
                  "📸 Added 2 images to product W-1"));

  struct Case {
    std::string ean, category;
    std::string want_ean;
    std::int64_t want_category;
    bool ean_left_out, category_defaulted;
  };
  const Case cases[] = {
      {"5901234123458", "Garden & Tools", "", 2, true, true},
      {"", "", "", 2, false, false},
      {"96385074", "7", "96385074", 7, false, false},
  };
  for (const auto& c : cases) {
    product.ean = c.ean;
    product.category = c.category;
    const ConvertedProduct other = convert_to_prestashop_product(product, log);
    EXPECT_EQ(other.document.ean13, c.want_ean) << c.ean;
    EXPECT_EQ(other.document.categories.front()["id"], c.want_category) << c.category;
    EXPECT_EQ(other.ean_left_out, c.ean_left_out) << c.ean;
    EXPECT_EQ(other.category_defaulted, c.category_defaulted) << c.category;
  }
  EXPECT_THAT(sink->messages(),
              Contains(HasSubstr("EAN=96385074, Price=20.00, Stock=3, Category=7,")));
}

}  // namespace
}  // namespace kestrova::shops::prestashop
