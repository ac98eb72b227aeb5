#pragma once
// The ERP's products kept in the catalogue's products table, so that they
// carry catalogue ids. Manufacturer and pictures are not the ERP's to say:
// a row keeps whatever it holds there.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "catalogue/db.h"
#include "common/error.h"
#include "common/time_text.h"
#include "engine/standard_product.h"

namespace kestrova::sources::subiekt_gt {

// Inserts or updates one row per product, at most 100 rows per statement,
// all in one transaction. An existing row gets new texts, measures, price,
// currency, stock, attributes ("{}") and updated_at (`started`); its id,
// created_at, manufacturer and image_urls stay.
Status stage_products(catalogue::Db& db, std::int32_t wholesaler_id,
                      const common::Timestamp& started,
                      std::span<const engine::StandardProduct> products);

// wholesaler_product_id -> products.id of every staged row of the wholesaler.
Result<std::unordered_map<std::string, std::int32_t>> staged_product_ids(
    catalogue::Db& db, std::int32_t wholesaler_id);

}  // namespace kestrova::sources::subiekt_gt
