#pragma once
// The normalised product that every source produces and every shop consumes.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova::engine {

struct StandardProduct {
  // products.id of the staged catalogue row; 0 when the source keeps none.
  std::int32_t DBProductID = 0;
  std::string SKU;
  std::string WholesalerProductID;  // the source's own key
  std::string Name;
  std::string Description;
  double Price = 0;  // net; replaced by the tier price before the shop sees it
  std::int64_t Stock = 0;
  std::string Category;
  std::vector<std::string> ImageURLs;
  std::string URL;
  double PriceGross = 0;  // where the source gives one
  double VATRate = 0;     // percent, where the source gives one
  std::string Manufacturer;
  std::string EAN;
  double Weight = 0;                                     // kg
  double Width = 0;                                      // cm
  double Height = 0;                                     // cm
  double Depth = 0;                                      // cm
  nlohmann::json Attributes = nlohmann::json::object();  // free attributes
};

// The record as JSON: snake_case names, empty and zero optional members left
// out, attribute keys sorted.
nlohmann::ordered_json to_json(const StandardProduct& product);

}  // namespace kestrova::engine
