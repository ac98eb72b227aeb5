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
  std::int64_t id = 0;  // 0 for a product the shop does not have yet
  std::string reference{};
  LanguageTexts name{};
  LanguageTexts description{};
  LanguageTexts description_short{};
  double price = 0;
  double price_tax_excluded = 0;     // written only to a shop whose schema has the field
  int tax_rules_group_id = 0;        // never written
  std::string ean13{};               // a valid EAN or empty
  std::string manufacturer{};        // the name; the shop takes ManufacturerID
  std::int64_t manufacturer_id = 0;  // 0: the product's manufacturer is left as it is
  double weight = 0;
  double width = 0;
  double height = 0;
  double depth = 0;
  int active = 1;
  LanguageTexts meta_title{};
  LanguageTexts meta_description{};
  std::vector<nlohmann::json> categories{};  // objects; the first one's `id` files the product
  std::vector<nlohmann::json> images{};      // uploaded apart from the document
  nlohmann::json associations = nlohmann::json::object();  // never written
  nlohmann::json custom_data = nlohmann::json::object();   // free attributes, never written
};

// A product's barcode, weight, dimensions and manufacturer, as an attribute
// update changes them.
struct AttributeChanges {
  std::string ean13{};  // written only when not empty
  double weight = 0;
  double width = 0;
  double height = 0;
  double depth = 0;
  std::int64_t manufacturer_id = 0;  // written only when above 0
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
