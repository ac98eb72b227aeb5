#pragma once
// The API's view of the products table: the filtered list, a page at a time
// with its total, and the removal of a wholesaler's products.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/db.h"
#include "catalogue/records.h"
#include "catalogue/total_cache.h"
#include "common/error.h"

namespace kestrova::catalogue {

struct ProductFilter {
  std::optional<std::int64_t> wholesaler_id;
  // Texts the columns must contain, by the catalogue's LIKE (ASCII letters
  // in either case; % and _ are wildcards); "" is no condition.
  std::string wholesaler_product_id;
  std::string sku;
  std::string ean;
  std::string name;
};

// A product as the list shows it: NULL columns stay apart from empty ones.
struct ProductListItem {
  std::int32_t id = 0;
  std::int32_t wholesaler_id = 0;
  std::string wholesaler_product_id{};
  std::optional<std::string> sku{};
  std::optional<std::string> name{};
  std::optional<std::string> description{};
  std::optional<std::string> manufacturer{};
  std::optional<std::string> ean{};
  std::optional<double> weight{};
  std::optional<double> width{};
  std::optional<double> height{};
  std::optional<double> depth{};
  std::optional<std::string> image_urls{};
  std::optional<double> price{};
  std::optional<std::int32_t> stock{};
  std::optional<std::string> attributes{};  // JSON text
  OptTime created_at{};
  OptTime updated_at{};
};

// The products that match, counted once per catalogue change (TotalCache).
Result<std::int64_t> count_products(Conn& conn, TotalCache& totals, const ProductFilter& filter);

// One page of the products that match, last updated first (then by id,
// highest first).
Result<std::vector<ProductListItem>> list_products(Conn& conn, const ProductFilter& filter,
                                                   std::int64_t limit, std::int64_t offset);

// Deletes every product of the wholesaler in one statement, so a product
// still mapped by an integration makes the foreign key refuse them all.
Status remove_wholesaler_products(Conn& conn, std::int64_t wholesaler_id);

}  // namespace kestrova::catalogue
