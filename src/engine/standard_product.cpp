#include "engine/standard_product.h"

namespace kestrova::engine {

nlohmann::ordered_json to_json(const StandardProduct& p) {
  nlohmann::ordered_json out;
  out["db_product_id"] = p.DBProductID;
  out["sku"] = p.SKU;
  out["wholesaler_product_id"] = p.WholesalerProductID;
  out["name"] = p.Name;
  if (!p.Description.empty()) out["description"] = p.Description;
  out["price"] = p.Price;
  out["stock"] = p.Stock;
  if (!p.Category.empty()) out["category"] = p.Category;
  if (!p.ImageURLs.empty()) out["image_urls"] = p.ImageURLs;
  if (!p.URL.empty()) out["url"] = p.URL;
  if (p.PriceGross != 0) out["price_gross"] = p.PriceGross;
  if (p.VATRate != 0) out["vat_rate"] = p.VATRate;
  if (!p.Manufacturer.empty()) out["manufacturer"] = p.Manufacturer;
  if (!p.EAN.empty()) out["ean"] = p.EAN;
  if (p.Weight != 0) out["weight"] = p.Weight;
  if (p.Width != 0) out["width"] = p.Width;
  if (p.Height != 0) out["height"] = p.Height;
  if (p.Depth != 0) out["depth"] = p.Depth;
  if (!p.Attributes.empty()) {
    out["attributes"] = nlohmann::ordered_json::parse(p.Attributes.dump());
  }
  return out;
}

}  // namespace kestrova::engine
