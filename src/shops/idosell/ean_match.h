#pragma once
// Matching one batch of new products with the shop's EAN search hits: the
// shop product each EAN names, and which EANs need correcting because some
// product of the batch differs from the shop in stock or price.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/process_log.h"
#include "engine/contracts.h"
#include "engine/standard_product.h"
#include "shops/idosell/ean_search.h"

namespace kestrova::shops::idosell {

struct EanMatch {
  // For each EAN the shop knows, the id of its first hit.
  std::unordered_map<std::string_view, std::string> platform_id_by_ean;
  // EANs for which some product of the batch differs from the shop.
  std::set<std::string_view> marked;
  std::size_t found = 0;  // EANs with at least one hit
};

// The shop's quantity of the hit for the warehouse: the first quantity entry
// whose stockId is that number decides (its quantity, or 0 when that is not
// a number); 0 without one. Fractions are dropped.
std::int64_t shop_quantity(const engine::SearchResult& hit, std::int32_t warehouse_id);

// The hit's productWholesalePrice of its first price entry, when that is a
// number.
std::optional<double> shop_wholesale_price(const engine::SearchResult& hit);

// Whether the product differs from the hit: its stock from the warehouse's
// quantity (32-bit comparison), its price (only when above 0 and the hit
// has a wholesale price) exactly.
struct ShopDifference {
  bool stock = false;
  bool price = false;
};
ShopDifference differs_from_shop(const engine::StandardProduct& product,
                                 const engine::SearchResult& hit, std::int32_t warehouse_id);

// Compares every product of the batch with the first hit of its EAN and
// logs each difference ("SYNC NEEDED - ..."). The products must outlive the
// match: its keys view their EANs.
EanMatch match_by_ean(std::span<const engine::StandardProduct* const> with_ean,
                      const SearchHits& hits, std::int32_t warehouse_id, common::ProcessLog& log);

}  // namespace kestrova::shops::idosell
