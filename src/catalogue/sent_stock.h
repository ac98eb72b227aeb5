#pragma once
// The stock a PrestaShop sync last set on the shop for each catalogue
// product of an integration, the price it last sent, and the shop product
// they went to. PrestaShop keeps no mapping rows; this is what lets a run
// find the shop products whose catalogue product left the supplier's offer,
// and tell what it changed since the last run.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "catalogue/db.h"
#include "common/error.h"

namespace kestrova::catalogue {

struct SentStock {
  std::int32_t product_id = 0;
  std::int64_t shop_product_id = 0;
  std::int64_t stock = 0;
  std::optional<double> price{};  // absent: unknown, or not sent with this stock
};

// Every row of the integration, in product id order.
Result<std::vector<SentStock>> sent_stock(Conn& conn, std::int32_t integration_id);

// Inserts or replaces the rows of the integration (by product), with
// updated_at now, in one transaction. A row without a price keeps the price
// recorded before.
Status record_sent_stock(Conn& conn, std::int32_t integration_id, std::span<const SentStock> rows);

}  // namespace kestrova::catalogue
