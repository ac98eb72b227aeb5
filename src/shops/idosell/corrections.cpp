/*
 * Sends stock and price corrections as PUT requests through one shared helper. The public
 * functions choose the path and build the body; the helper sends it and looks for refusals in the
 * answer.
 */
#include "shops/idosell/corrections.h"

#include <nlohmann/json.hpp>

#include "shops/idosell/item_faults.h"

namespace kestrova::shops::idosell {
namespace {

// Takes the body as a Result so that a failure to build it ends here, before any request is sent.
Status send_correction(const AdminApi& api, std::string_view path, Result<std::string> body) {
  if (!body) return fail(body.error());
  auto answer = api.send_checked("PUT", path, std::move(*body));
  if (!answer) return fail(answer.error());
  const auto document = nlohmann::json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
  // A 2xx status does not mean that each item was taken: the shop can report a fault inside the
  // answer, and one is enough to fail the whole call.
  if (auto fault = first_fault(document)) return fail("shop refused an item: " + *fault);
  return {};
}

}  // namespace

Status update_products_stock(const AdminApi& api, std::int32_t warehouse_id,
                             std::span<const StockCorrection> corrections) {
  if (corrections.empty()) return {};
  return send_correction(api, "/products/stocks", stock_body(corrections, warehouse_id));
}

Status update_products_price(const AdminApi& api, std::span<const PriceCorrection> corrections) {
  if (corrections.empty()) return {};
  return send_correction(api, "/products/products", price_body(corrections));
}

}  // namespace kestrova::shops::idosell
