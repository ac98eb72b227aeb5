#pragma once
// Everything one sync call keeps between its products: the shop's product
// schema (read before the first write), the manufacturer ids and stock rows
// found so far, the picture uploads, and the counts reported at the end.
// It lives on the stack of the call; nothing of it outlives the run.

#include <optional>
#include <vector>

#include "catalogue/run_records.h"
#include "catalogue/sent_stock.h"
#include "common/process_log.h"
#include "engine/run_changes.h"
#include "shops/prestashop/images.h"
#include "shops/prestashop/manufacturers.h"
#include "shops/prestashop/product_schema.h"
#include "shops/prestashop/stock.h"
#include "shops/prestashop/webservice.h"

namespace kestrova::shops::prestashop {

class SyncRun {
 public:
  SyncRun(const Webservice& shop, common::ProcessLog& log, ImageUploader images)
      : shop(shop), log(log), manufacturers(shop, log), stock(shop), images(std::move(images)) {}

  // The shop's product schema, read once; the documented one when the shop
  // does not give it (logged).
  const ProductSchema& product_schema();

  // Notes the stock the shop now holds for a catalogue product, and the
  // price sent with it (products without a catalogue row are not noted).
  void note_sent(std::int32_t product_id, std::int64_t shop_product_id, std::int64_t stock,
                 std::optional<double> price = std::nullopt) {
    if (product_id > 0) sent.push_back({product_id, shop_product_id, stock, price});
  }

  // What the run's earlier sends left for the product (last_sent), or
  // nullptr.
  const catalogue::SentStock* last_sent_of(std::int32_t product_id) const;

  void report(catalogue::RunChange change) const {
    if (changes != nullptr) changes->add(std::move(change));
  }

  const Webservice& shop;
  common::ProcessLog& log;
  ManufacturerDirectory manufacturers;
  StockRows stock;
  ImageUploader images;
  int eans_left_out = 0;         // products sent without their invalid EAN
  int categories_defaulted = 0;  // products whose category text named no id
  // Stock set since the catalogue last recorded it (catalogue/sent_stock.h).
  std::vector<catalogue::SentStock> sent;
  // The run's change report, null when the run keeps none; and what the
  // integration had recorded as sent when the run began, in product id
  // order, read only for the report.
  engine::RunChangeSink* changes = nullptr;
  std::vector<catalogue::SentStock> last_sent;

 private:
  std::optional<ProductSchema> schema_;
};

}  // namespace kestrova::shops::prestashop
