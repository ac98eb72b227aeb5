#pragma once
// The product as the PrestaShop webservice takes it, and the XML documents
// the adapter sends: the product document and the stock movement.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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
  double PriceTaxExcluded = 0;
  int TaxRulesGroupID = 0;  // never written
  std::string Ean13{};
  std::string Manufacturer{};
  double Weight = 0;
  double Width = 0;
  double Height = 0;
  double Depth = 0;
  int Active = 1;
  LanguageTexts MetaTitle{};
  LanguageTexts MetaDescription{};
  std::vector<nlohmann::json> Categories{};  // objects; each one's `id` is written
  std::vector<nlohmann::json> Images{};      // kept in memory, never written
  nlohmann::json Associations = nlohmann::json::object();  // never written
  nlohmann::json CustomData = nlohmann::json::object();    // free attributes, never written
};

// Replaces &, <, >, " and ' by their entities, & first.
std::string escape_xml(std::string_view text);

// The <product> element, two-space indentation starting at two spaces, each
// line ended by a line feed. Optional elements appear only with a value.
std::string product_to_xml(const PrestaShopProduct& product);

// The whole body of a product request: declaration, <prestashop> root,
// the product, and the closing root tag without a final line feed.
std::string product_request_body(const PrestaShopProduct& product);

// The stock movement booking a new product's opening stock.
std::string stock_movement_document(std::int64_t product_id, std::int64_t warehouse_id,
                                    std::int64_t quantity);

}  // namespace kestrova::shops::prestashop
