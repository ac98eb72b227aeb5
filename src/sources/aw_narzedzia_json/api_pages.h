#pragma once
// The pages of the AW Narzędzia REST API (version 2) as this source reads
// them. Members not listed are ignored; a missing or null member leaves its
// field empty or 0; a member of another JSON type (a fractional quantity, a
// text where a number belongs) fails the whole page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/standard_product.h"

namespace kestrova::sources {

struct PageMeta {
  std::int64_t total_pages = 0;  // shown in the progress line only
  bool has_next_page = false;    // steers the walk
};

// Products mapped to StandardProduct: productId, mpn, title, description,
// brand, barcode, weight, dimensions (unit not applied), images, and the
// attributes "brand" and "country_of_origin" where not empty. Price and
// stock stay 0.
struct ProductsPage {
  std::vector<engine::StandardProduct> items;
  PageMeta meta;
};

struct PriceItem {
  std::string product_id;
  double net_price = 0;
  std::string currency;
};
struct PricesPage {
  std::vector<PriceItem> items;
  PageMeta meta;
};

struct InventoryItem {
  std::string product_id;
  std::int64_t quantity = 0;
};
struct InventoriesPage {
  std::vector<InventoryItem> items;
  PageMeta meta;
};

Result<ProductsPage> decode_products_page(std::string_view body);
Result<PricesPage> decode_prices_page(std::string_view body);
Result<InventoriesPage> decode_inventories_page(std::string_view body);

}  // namespace kestrova::sources
