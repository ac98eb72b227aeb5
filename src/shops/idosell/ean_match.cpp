/*
 * Decides, for one batch, which EANs the shop knows and which of them need correcting.
 * match_by_ean groups the batch by EAN, walks the hits and compares each product with the first
 * hit of its EAN through differs_from_shop, which reads stock and price out of the hit's raw JSON.
 * Entries without a usable number read as stock 0 or as no price rather than failing.
 */
#include "shops/idosell/ean_match.h"

#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestrova::shops::idosell {
namespace {

constexpr double kInt32Span = 2147483648.0;

// A JSON number with the fraction dropped, as the shop's 32-bit integers
// compare; out-of-range numbers saturate rather than overflow.
std::int64_t whole_number(const nlohmann::json& value) {
  const double number = std::trunc(value.get<double>());
  // The bounds are 2^31 squared, so ±2^62, which int64 can hold and which keeps the cast below
  // defined. The negated comparison also sends a NaN to the minimum.
  if (!(number > -kInt32Span * kInt32Span)) return std::numeric_limits<std::int64_t>::min();
  if (!(number < kInt32Span * kInt32Span)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(number);
}

}  // namespace

std::int64_t shop_quantity(const engine::SearchResult& hit, std::int32_t warehouse_id) {
  for (const nlohmann::json& quantity : hit.quantities) {
    const auto stock_id = quantity.find("stockId");
    if (stock_id == quantity.end() || !stock_id->is_number()) continue;
    // The id is truncated before the comparison, so a stockId of 1.0 or 1.9 matches warehouse 1.
    if (whole_number(*stock_id) != warehouse_id) continue;
    const auto value = quantity.find("quantity");
    if (value == quantity.end() || !value->is_number()) return 0;
    return whole_number(*value);
  }
  return 0;
}

std::optional<double> shop_wholesale_price(const engine::SearchResult& hit) {
  if (hit.prices.empty()) return std::nullopt;
  const auto wholesale = hit.prices.front().find("productWholesalePrice");
  if (wholesale == hit.prices.front().end() || !wholesale->is_number()) return std::nullopt;
  return wholesale->get<double>();
}

ShopDifference differs_from_shop(const engine::StandardProduct& product,
                                 const engine::SearchResult& hit, std::int32_t warehouse_id) {
  ShopDifference difference;
  difference.stock = static_cast<std::int32_t>(shop_quantity(hit, warehouse_id)) !=
                     static_cast<std::int32_t>(product.stock);
  // A price of 0 or below never counts as a difference. The flag is set only when the hit has a
  // wholesale price, which lets match_by_ean dereference that price without a check.
  if (product.price > 0) {
    const std::optional<double> wholesale = shop_wholesale_price(hit);
    difference.price = wholesale && *wholesale != product.price;
  }
  return difference;
}

EanMatch match_by_ean(std::span<const engine::StandardProduct* const> with_ean,
                      const SearchHits& hits, std::int32_t warehouse_id, common::ProcessLog& log) {
  EanMatch match;
  std::unordered_map<std::string_view, std::vector<const engine::StandardProduct*>> by_ean;
  // Products sharing an EAN are all kept, and each is compared with the same hit.
  for (const engine::StandardProduct* product : with_ean) by_ean[product->ean].push_back(product);
  for (const auto& [ean, list] : hits) {
    if (list.empty()) continue;
    const engine::SearchResult& first = list.front();
    const auto products = by_ean.find(ean);
    if (products == by_ean.end()) {
      // An EAN the batch did not send: noted under the shop's own text.
      ++match.found;
      continue;
    }
    // The key is the batch's view of the EAN, not the string owned by hits, so the match stays
    // valid after hits is gone.
    match.platform_id_by_ean[products->first] = first.product_id;
    ++match.found;
    for (const engine::StandardProduct* product : products->second) {
      const ShopDifference difference = differs_from_shop(*product, first, warehouse_id);
      if (!difference.stock && !difference.price) continue;
      std::vector<std::string> notes;
      if (difference.stock) {
        notes.push_back(fmt::format("quantity: {}→{}",
                                    static_cast<std::int32_t>(shop_quantity(first, warehouse_id)),
                                    static_cast<std::int32_t>(product->stock)));
      }
      // The comparison is exact but the note rounds to two decimals: 9.501 against 9.504 is logged
      // as 9.50→9.50.
      if (difference.price) {
        notes.push_back(
            fmt::format("price: {:.2f}→{:.2f}", *shop_wholesale_price(first), product->price));
      }
      log.writef("SYNC NEEDED - EAN: {}, Product: {} | {}", product->ean,
                 product->wholesaler_product_id, fmt::join(notes, ", "));
      // One differing product is enough to mark the EAN for the whole batch.
      match.marked.insert(products->first);
    }
  }
  return match;
}

}  // namespace kestrova::shops::idosell
