#include "shops/prestashop/product_document.h"

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/process_log.h"
#include "shops/prestashop/product_conversion.h"

namespace kestrova::shops::prestashop {
namespace {

using ::testing::ElementsAre;

constexpr char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<prestashop>\n";

TEST(ProductDocumentTest, WritesExactDocuments) {
  struct Case {
    std::string name;
    PrestaShopProduct product;
    std::string want;
  };
  const Case cases[] = {
      {"every element, escaped, in order",
       {.ID = 42,
        .Reference = "R&D<1>",
        .Name = {{"1", "Drill & <Bit>"}},
        .Description = {{"1", "Say \"hi\" it's"}},
        .DescriptionShort = {{"1", "Short"}},
        .Price = 12.5,
        .PriceTaxExcluded = 10.126,
        .Ean13 = "5901234123457",
        .Manufacturer = "Bosch & Co",
        .Weight = 1.5,
        .Width = 10,
        .Height = 0.1,
        .Depth = 3,
        .MetaTitle = {{"1", "Meta <title>"}},
        .MetaDescription = {{"1", "&lt; stays text"}},
        .Categories = {{{"id", 2}}, {{"name", "no id"}}, {{"id", "Tools & more"}}}},
       std::string(kHead) +
           "  <product>\n"
           "    <id>42</id>\n"
           "    <reference>R&amp;D&lt;1&gt;</reference>\n"
           "    <active>1</active>\n"
           "    <name>\n"
           "      <language id=\"1\">Drill &amp; &lt;Bit&gt;</language>\n"
           "    </name>\n"
           "    <description>\n"
           "      <language id=\"1\">Say &quot;hi&quot; it&apos;s</language>\n"
           "    </description>\n"
           "    <description_short>\n"
           "      <language id=\"1\">Short</language>\n"
           "    </description_short>\n"
           "    <price>12.50</price>\n"
           "    <price_tax_excluded>10.13</price_tax_excluded>\n"
           "    <ean13>5901234123457</ean13>\n"
           "    <manufacturer_name>Bosch &amp; Co</manufacturer_name>\n"
           "    <weight>1.50</weight>\n"
           "    <width>10.00</width>\n"
           "    <height>0.10</height>\n"
           "    <depth>3.00</depth>\n"
           "    <meta_title>\n"
           "      <language id=\"1\">Meta &lt;title&gt;</language>\n"
           "    </meta_title>\n"
           "    <meta_description>\n"
           "      <language id=\"1\">&amp;lt; stays text</language>\n"
           "    </meta_description>\n"
           "    <categories>\n"
           "      <category><id>2</id></category>\n"
           "      <category><id>Tools &amp; more</id></category>\n"
           "    </categories>\n"
           "  </product>\n"
           "</prestashop>"},
      {"price 0, no id, no optional element",
       {.Reference = "R1",
        .Name = {{"1", "Name"}},
        .Price = 0,
        .PriceTaxExcluded = 5,
        .Active = 0},
       std::string(kHead) +
           "  <product>\n"
           "    <reference>R1</reference>\n"
           "    <active>0</active>\n"
           "    <name>\n"
           "      <language id=\"1\">Name</language>\n"
           "    </name>\n"
           "    <description>\n"
           "    </description>\n"
           "    <description_short>\n"
           "    </description_short>\n"
           "  </product>\n"
           "</prestashop>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(product_request_body(c.product), c.want) << c.name;
  }
}

TEST(ProductDocumentTest, StockMovementIsExact) {
  EXPECT_EQ(stock_movement_document(101, 4, 5),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<prestashop>\n"
            "  <stock_movement>\n"
            "    <id_product>101</id_product>\n"
            "    <id_warehouse>4</id_warehouse>\n"
            "    <quantity>5</quantity>\n"
            "    <reason_id>1</reason_id>\n"
            "  </stock_movement>\n"
            "</prestashop>");
}

TEST(ProductConversionTest, MapsTheStandardProductInLanguageOne) {
  auto sink = std::make_shared<common::MemorySink>();
  common::ProcessLog log({sink});
  engine::StandardProduct product;
  product.SKU = "S-1";
  product.WholesalerProductID = "W-1";
  product.Name = "Saw";
  product.Description = "Sharp";
  product.Price = 19.999;
  product.Stock = 3;
  product.ImageURLs = {"http://img/a.jpg", "http://img/b.jpg"};
  product.Manufacturer = "Acme";
  product.EAN = "123";
  product.Weight = 2;
  product.Depth = 0.5;
  product.Attributes = {{"colour", "red"}};

  const PrestaShopProduct converted = convert_to_prestashop_product(product, log);

  EXPECT_EQ(product_request_body(converted),
            std::string(kHead) +
                "  <product>\n"
                "    <reference>S-1</reference>\n"
                "    <active>1</active>\n"
                "    <name>\n"
                "      <language id=\"1\">Saw</language>\n"
                "    </name>\n"
                "    <description>\n"
                "      <language id=\"1\">Sharp</language>\n"
                "    </description>\n"
                "    <description_short>\n"
                "      <language id=\"1\">Saw</language>\n"
                "    </description_short>\n"
                "    <price>20.00</price>\n"
                "    <price_tax_excluded>20.00</price_tax_excluded>\n"
                "    <ean13>123</ean13>\n"
                "    <manufacturer_name>Acme</manufacturer_name>\n"
                "    <weight>2.00</weight>\n"
                "    <depth>0.50</depth>\n"
                "    <meta_title>\n"
                "      <language id=\"1\">Saw</language>\n"
                "    </meta_title>\n"
                "    <meta_description>\n"
                "      <language id=\"1\">Sharp</language>\n"
                "    </meta_description>\n"
                "    <categories>\n"
                "      <category><id>2</id></category>\n"
                "    </categories>\n"
                "  </product>\n"
                "</prestashop>");
  EXPECT_EQ(converted.CustomData, product.Attributes);
  ASSERT_EQ(converted.Images.size(), 2u);
  EXPECT_EQ(converted.Images[0],
            (nlohmann::json{{"id", 0}, {"url", "http://img/a.jpg"}, {"cover", true},
                            {"alt", {{"1", "Saw"}}}, {"product", {{"id", 0}}}}));
  EXPECT_EQ(converted.Images[1]["cover"], false);
  EXPECT_THAT(sink->messages(),
              ElementsAre("📋 Converting product W-1: Name=Saw, SKU=S-1, EAN=123, Price=20.00, "
                          "Stock=3, Category=2, Active=1",
                          "📸 Added 2 images to product W-1"));

  product.Category = "Garden & Tools";
  product.ImageURLs.clear();
  const PrestaShopProduct filed = convert_to_prestashop_product(product, log);
  EXPECT_EQ(filed.Categories, (std::vector<nlohmann::json>{{{"id", "Garden & Tools"}}}));
  EXPECT_EQ(sink->messages().back(),
            "📋 Converting product W-1: Name=Saw, SKU=S-1, EAN=123, Price=20.00, Stock=3, "
            "Category=Garden & Tools, Active=1");
}

}  // namespace
}  // namespace kestrova::shops::prestashop
