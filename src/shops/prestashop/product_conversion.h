#pragma once
// From the normalised product to the shop's product document, in the shop's
// one language "1". Logs the conversion.

#include "common/process_log.h"
#include "engine/standard_product.h"
#include "shops/prestashop/product_document.h"

namespace kestrova::shops::prestashop {

// ID stays 0; the caller sets it for an update. An empty Category files the
// product under the shop's category 2.
PrestaShopProduct convert_to_prestashop_product(const engine::StandardProduct& product,
                                                common::ProcessLog& log);

}  // namespace kestrova::shops::prestashop
