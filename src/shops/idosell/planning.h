#pragma once
// Sorting a run's products into skipped, changed and new by comparing their
// price and stock with the integration's mapping rows.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "catalogue/records.h"
#include "common/process_log.h"
#include "engine/standard_product.h"
#include "shops/idosell/mapping_index.h"

namespace kestrova::shops::idosell {

struct ProductGroups {
  std::size_t skipped = 0;
  std::vector<const engine::StandardProduct*> changed;  // in input order
  std::vector<const engine::StandardProduct*> fresh;    // no mapping row, in input order
};

// The decimal number at the start of a stored price text ("10.00" → 10,
// "12abc" → 12); 0 when it does not begin with a number.
double leading_price(std::string_view text);

// What differs between a product and its mapping row: its price when above
// 0 and not the row's price (exact comparison of the numbers); its stock
// when not the row's quantity (both as 32-bit integers; NULL is 0).
struct RowDifference {
  bool price = false;
  bool stock = false;
};
RowDifference differs_from_row(const engine::StandardProduct& product,
                               const catalogue::IntegrationProduct& row);

// A product with a row is changed when it differs from it.
ProductGroups sort_products(const std::vector<engine::StandardProduct>& products,
                            const MappingIndex& index, std::int32_t integration_id,
                            common::ProcessLog& log);

}  // namespace kestrova::shops::idosell
