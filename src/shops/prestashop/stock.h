#pragma once
// A product's quantity in the shop, for one run. The webservice keeps it on
// the product's stock_availables row (id_product, id_product_attribute 0);
// stock movements are read-only there. A row is looked up once per product
// and written back whole with the new quantity, only when that differs.

#include <cstdint>
#include <map>
#include <string>

#include "common/error.h"
#include "shops/prestashop/webservice.h"

namespace kestrova::shops::prestashop {

class StockRows {
 public:
  explicit StockRows(const Webservice& shop) : shop_(shop) {}

  // Sets the product's quantity. True when the shop was written, false when
  // it already held that quantity.
  Result<bool> set_quantity(std::int64_t product_id, std::int64_t quantity);

  // The quantity the product's row holds, read as set_quantity reads it.
  Result<std::int64_t> quantity(std::int64_t product_id);

 private:
  Result<std::string> row_of(std::int64_t product_id);

  const Webservice& shop_;
  std::map<std::int64_t, std::string> rows_;  // product id -> its row as last read or written
};

}  // namespace kestrova::shops::prestashop
