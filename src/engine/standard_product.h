#pragma once
// The normalised product that every source produces and every shop consumes.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova::engine {

struct StandardProduct {
  // products.id of the staged catalogue row; 0 when the source keeps none.
  std::int32_t db_product_id = 0;
  std::string sku;
  std::string wholesaler_product_id;  // the source's own key
  std::string name;
  std::string description;
  double price = 0;  // net; replaced by the tier price before the shop sees it
  std::int64_t stock = 0;
  std::string category;
  std::vector<std::string> image_urls;
  std::string url;
  double price_gross = 0;  // where the source gives one
  double vat_rate = 0;     // percent, where the source gives one
  std::string manufacturer;
  std::string ean;
  double weight = 0;                                     // kg
  double width = 0;                                      // cm
  double height = 0;                                     // cm
  double depth = 0;                                      // cm
  nlohmann::json attributes = nlohmann::json::object();  // free attributes
};

// The record as JSON: snake_case names, empty and zero optional members left
// out, attribute keys sorted.
nlohmann::ordered_json to_json(const StandardProduct& product);

}  // namespace kestrova::engine
