#pragma once
// The wholesaler's API offer kept in the catalogue's products table: each
// downloaded page is written at once, and the whole staged set is what a
// fetch returns.

#include <cstdint>
#include <span>
#include <vector>

#include "catalogue/db.h"
#include "common/error.h"
#include "common/process_log.h"
#include "common/time_text.h"
#include "engine/standard_product.h"
#include "sources/aw_narzedzia_json/api_pages.h"

namespace kestrova::sources {

// Where one fetch stages. Every write is skipped, and the read-back is
// empty, without a catalogue or without a wholesaler id above 0.
struct StagingScope {
  catalogue::Db* db = nullptr;
  std::int32_t wholesaler_id = 0;
  common::Timestamp started{};  // updated_at of every row the fetch writes

  bool active() const { return db != nullptr && wholesaler_id > 0; }
};

// One products page. A new row starts with price 0, currency "PLN" and
// stock 0; an existing row gets the page's texts, measures, pictures
// (space-separated) and attributes (JSON, NULL when empty) and keeps its
// price, currency and stock. One transaction per page.
Status save_products_to_db(const StagingScope& scope,
                           std::span<const engine::StandardProduct> products);

// One prices page: price and currency (and updated_at) only; an id without
// a row gets a row holding just those.
Status save_prices_to_db(const StagingScope& scope, std::span<const PriceItem> prices);

// One inventories page: stock (cut to 32 bits) and updated_at only; an id
// without a row gets a row holding just those.
Status save_stock_to_db(const StagingScope& scope, std::span<const InventoryItem> inventories);

// Every staged product of the wholesaler, with its catalogue id, in the order
// the rows come. Attributes that do not parse are logged and left empty.
Result<std::vector<engine::StandardProduct>> get_all_products_from_db(const StagingScope& scope,
                                                                      common::ProcessLog& log);

}  // namespace kestrova::sources
