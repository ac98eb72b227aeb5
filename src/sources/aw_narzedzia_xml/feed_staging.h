#pragma once
// The feed's products kept in the catalogue's products table, so that they
// carry catalogue ids like the products of the other sources.

#include <cstdint>
#include <span>

#include "catalogue/db.h"
#include "common/error.h"
#include "common/time_text.h"
#include "engine/standard_product.h"

namespace kestrova::sources {

// Inserts or updates one row per product, all in one transaction. On an
// existing row every staged column except created_at and attributes is
// replaced; updated_at is `started` for every row. A product id repeated in
// the list leaves the later product's values.
Status stage_feed_products(catalogue::Db& db, std::int32_t wholesaler_id,
                           const common::Timestamp& started,
                           std::span<const engine::StandardProduct> products);

// Sets each product's db_product_id to the id of its staged row (0 where
// there is none), looking each one up: a map of every id would cost a feed
// of a million products another hundred megabytes.
Status set_catalogue_ids(catalogue::Db& db, std::int32_t wholesaler_id,
                         std::span<engine::StandardProduct> products);

}  // namespace kestrova::sources
