/*
 * Builds the JSON in a fixed key order, leaving out optional members that hold nothing.
 */
#include "engine/standard_product.h"

namespace kestrova::engine {

nlohmann::ordered_json to_json(const StandardProduct& p) {
  nlohmann::ordered_json out;
  out["db_product_id"] = p.db_product_id;
  out["sku"] = p.sku;
  out["wholesaler_product_id"] = p.wholesaler_product_id;
  out["name"] = p.name;
  if (!p.description.empty()) out["description"] = p.description;
  // Price and stock are written even at 0, so a sold-out product still carries its stock.
  out["price"] = p.price;
  out["stock"] = p.stock;
  if (!p.category.empty()) out["category"] = p.category;
  if (!p.image_urls.empty()) out["image_urls"] = p.image_urls;
  if (!p.url.empty()) out["url"] = p.url;
  if (p.price_gross != 0) out["price_gross"] = p.price_gross;
  if (p.vat_rate != 0) out["vat_rate"] = p.vat_rate;
  if (!p.manufacturer.empty()) out["manufacturer"] = p.manufacturer;
  if (!p.ean.empty()) out["ean"] = p.ean;
  if (p.weight != 0) out["weight"] = p.weight;
  if (p.width != 0) out["width"] = p.width;
  if (p.height != 0) out["height"] = p.height;
  if (p.depth != 0) out["depth"] = p.depth;
  if (!p.attributes.empty()) {
    // The two JSON types differ, so the attributes cross over as text; the source iterates in
    // sorted key order and the ordered copy keeps that order.
    out["attributes"] = nlohmann::ordered_json::parse(p.attributes.dump());
  }
  return out;
}

}  // namespace kestrova::engine
