#pragma once
// From the normalised product to the shop's product document, in the shop's
// one language "1". Logs the conversion.

#include "common/process_log.h"
#include "engine/standard_product.h"
#include "shops/prestashop/product_document.h"

namespace kestrova::shops::prestashop {

struct ConvertedProduct {
  PrestaShopProduct document;
  bool ean_left_out = false;        // the product has an EAN that is not a valid EAN-8/EAN-13
  bool category_defaulted = false;  // its category text names no category id
};

// ID stays 0; the caller sets it for an update. A Category that is not a
// whole number above 0 files the product under the shop's category 2.
ConvertedProduct convert_to_prestashop_product(const engine::StandardProduct& product,
                                               common::ProcessLog& log);

}  // namespace kestrova::shops::prestashop
