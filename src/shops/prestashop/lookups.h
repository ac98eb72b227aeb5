#pragma once
// What the adapter looks up on the shop before it writes: a product by EAN
// or by reference. Each lookup logs what it found.

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "common/process_log.h"
#include "shops/prestashop/webservice.h"

namespace kestrova::shops::prestashop {

// The id of the first product carrying this EAN (0 when it has no id);
// "empty EAN" for an empty text, "product not found" when none matches.
Result<std::int64_t> search_product_by_ean(const Webservice& shop, common::ProcessLog& log,
                                           std::string_view ean);

// As search_product_by_ean, by the shop's reference ("empty SKU").
Result<std::int64_t> search_product_by_sku(const Webservice& shop, common::ProcessLog& log,
                                           std::string_view sku);

}  // namespace kestrova::shops::prestashop
