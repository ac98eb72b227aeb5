#pragma once
// The feed's products kept in the catalogue's products table, so that they
// carry catalogue ids like the products of the other sources.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "catalogue/db.h"
#include "common/error.h"
#include "common/time_text.h"
#include "engine/standard_product.h"

namespace kestrova::sources {

// The times one staging writes into its rows.
struct FeedRowTimes {
  std::string updated_at;  // the fetch's start, on every row it writes
  std::string created_at;  // on the rows it inserts

  static FeedRowTimes of(const common::Timestamp& started);
};

// Inserts or updates one row per product inside the caller's transaction.
// On an existing row every staged column except created_at and attributes
// is replaced. A product id repeated in the list leaves the later product's
// values. With `ids`, appends the id of each product's row, in order.
Status stage_feed_rows(catalogue::Conn& conn, std::int32_t wholesaler_id, const FeedRowTimes& times,
                       std::span<const engine::StandardProduct> products,
                       std::vector<std::int32_t>* ids = nullptr);

// stage_feed_rows for all the products in one transaction of their own;
// updated_at is `started` for every row.
Status stage_feed_products(catalogue::Db& db, std::int32_t wholesaler_id,
                           const common::Timestamp& started,
                           std::span<const engine::StandardProduct> products);

// Appends to `ids` the id of each product's staged row (0 where there is
// none), looking each one up: a map of every id would cost a feed of a
// million products another hundred megabytes.
Status append_catalogue_ids(catalogue::Conn& conn, std::int32_t wholesaler_id,
                            std::span<const engine::StandardProduct> products,
                            std::vector<std::int32_t>& ids);

// Sets each product's db_product_id from its staged row, as above.
Status set_catalogue_ids(catalogue::Db& db, std::int32_t wholesaler_id,
                         std::span<engine::StandardProduct> products);

}  // namespace kestrova::sources
