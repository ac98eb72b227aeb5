#include "shops/prestashop/sync_run.h"

#include <algorithm>

namespace kestrova::shops::prestashop {

const catalogue::SentStock* SyncRun::last_sent_of(std::int32_t product_id) const {
  const auto found = std::lower_bound(
      last_sent.begin(), last_sent.end(), product_id,
      [](const catalogue::SentStock& row, std::int32_t id) { return row.product_id < id; });
  if (found == last_sent.end() || found->product_id != product_id) return nullptr;
  return &*found;
}

const ProductSchema& SyncRun::product_schema() {
  if (schema_) return *schema_;
  auto answer = shop.get("/products?schema=synopsis");
  auto schema =
      answer ? read_product_schema(*answer) : Result<ProductSchema>(std::unexpect, answer.error());
  if (!schema) {
    log.writef(
        "⚠️  Could not read the shop's product schema, writing the documented fields: {}",
        schema.error().message());
    schema_ = documented_product_schema();
  } else {
    schema_ = std::move(*schema);
  }
  return *schema_;
}

}  // namespace kestrova::shops::prestashop
