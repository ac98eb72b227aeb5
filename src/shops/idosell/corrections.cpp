#include "shops/idosell/corrections.h"

#include <nlohmann/json.hpp>

namespace kestrova::shops::idosell {
namespace {

Result<ItemFaults> send_correction(const AdminApi& api, std::string_view path,
                                   Result<std::string> body, std::size_t sent) {
  if (!body) return fail(body.error());
  auto answer = api.send_checked("PUT", path, std::move(*body));
  if (!answer) return fail(answer.error());
  const auto document = nlohmann::json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
  if (auto fault = answer_fault(document)) return fail("shop refused the request: " + *fault);
  return item_faults(document, sent);
}

}  // namespace

Result<ItemFaults> update_products_stock(const AdminApi& api, std::int32_t warehouse_id,
                                         std::span<const StockCorrection> corrections) {
  if (corrections.empty()) return ItemFaults();
  return send_correction(api, "/products/stocks", stock_body(corrections, warehouse_id),
                         corrections.size());
}

Result<ItemFaults> update_products_price(const AdminApi& api,
                                         std::span<const PriceCorrection> corrections) {
  if (corrections.empty()) return ItemFaults();
  return send_correction(api, "/products/products", price_body(corrections), corrections.size());
}

std::optional<Error> refused_items(const ItemFaults& faults) {
  const auto refused = std::ranges::count_if(faults, [](const auto& f) { return f.has_value(); });
  if (refused == 0) return std::nullopt;
  const auto first = std::ranges::find_if(faults, [](const auto& f) { return f.has_value(); });
  return Error(fmt::format("shop refused {} of {} items: {}", refused, faults.size(), **first));
}

}  // namespace kestrova::shops::idosell
