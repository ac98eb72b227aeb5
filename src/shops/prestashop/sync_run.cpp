#include "shops/prestashop/sync_run.h"

namespace kestrova::shops::prestashop {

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
