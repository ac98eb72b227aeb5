#pragma once
// The product as the adapter manages it, and the XML documents it writes to
// the webservice: a new product, the shop's own document of a product with
// the managed fields changed, and the attribute changes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "shops/prestashop/product_schema.h"

namespace kestrova::shops::prestashop {

// Language id -> text; the adapter writes the single language "1".
using LanguageTexts = std::map<std::string, std::string>;

struct PrestaShopProduct {
  std::int64_t ID = 0;  // 0 for a product the shop does not have yet
  std::string Reference{};
  LanguageTexts Name{};
  LanguageTexts Description{};
  LanguageTexts DescriptionShort{};
  double Price = 0;
  double PriceTaxExcluded = 0;      // written only to a shop whose schema has the field
  int TaxRulesGroupID = 0;          // never written
  std::string Ean13{};              // a valid EAN or empty
  std::string Manufacturer{};       // the name; the shop takes ManufacturerID
  std::int64_t ManufacturerID = 0;  // 0: the product's manufacturer is left as it is
  double Weight = 0;
  double Width = 0;
  double Height = 0;
  double Depth = 0;
  int Active = 1;
  LanguageTexts MetaTitle{};
  LanguageTexts MetaDescription{};
  std::vector<nlohmann::json> Categories{};  // objects; the first one's `id` files the product
  std::vector<nlohmann::json> Images{};      // uploaded apart from the document
  nlohmann::json Associations = nlohmann::json::object();  // never written
  nlohmann::json CustomData = nlohmann::json::object();    // free attributes, never written
};

// A product's barcode, weight, dimensions and manufacturer, as an attribute
// update changes them.
struct AttributeChanges {
  std::string Ean13{};  // written only when not empty
  double Weight = 0;
  double Width = 0;
  double Height = 0;
  double Depth = 0;
  std::int64_t ManufacturerID = 0;  // written only when above 0
};

// The body of POST /products: every managed field the schema has, filed
// under the first category (also its default category), with a friendly URL
// made from the name. Texts are cut to the schema's limits.
std::string new_product_body(const PrestaShopProduct& product, const ProductSchema& schema);

// The body of PUT /products/<id>: the shop's own document (`shop_answer`,
// as GET /products/<id> sent it) with the managed fields changed and its
// read-only fields removed. What the adapter does not manage stays as the
// shop sent it: other languages, images, features, and the categories and
// friendly URL, which are filled only when the product has none. A managed
// text, price, size or barcode the source lacks (empty, 0) keeps the shop's.
Result<std::string> updated_product_body(std::string_view shop_answer,
                                         const PrestaShopProduct& product,
                                         const ProductSchema& schema);

// The shop's own document with the attribute changes made and its read-only
// fields removed.
Result<std::string> attributes_body(std::string_view shop_answer, const AttributeChanges& changes,
                                    const ProductSchema& schema);

}  // namespace kestrova::shops::prestashop
