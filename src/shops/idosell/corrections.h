#pragma once
// The stock and price corrections sent after products were pushed or found:
// PUT products/stocks and PUT products/products in "edit" mode. An empty
// list sends nothing and succeeds. A refused request fails with "API
// returned status <code>: <body>"; a 2xx answer that refuses some items
// fails with "shop refused an item: <faultString>".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.h"
#include "shops/idosell/admin_api.h"
#include "shops/idosell/request_bodies.h"

namespace kestrova::shops::idosell {

Status update_products_stock(const AdminApi& api, std::int32_t warehouse_id,
                             std::span<const StockCorrection> corrections);

Status update_products_price(const AdminApi& api, std::span<const PriceCorrection> corrections);

// Sends the list in slices of chunk_size, one call each; calls on_failure
// with each failed slice's error. Returns false when any slice failed.
// stop_at_first: send no further slice after a failure.
template <typename Item, typename Send, typename OnFailure>
bool send_in_slices(std::span<const Item> items, std::size_t chunk_size, bool stop_at_first,
                    Send&& send, OnFailure&& on_failure) {
  bool all_sent = true;
  for (std::size_t start = 0; start < items.size(); start += chunk_size) {
    const std::size_t count = std::min(chunk_size, items.size() - start);
    if (auto sent = send(items.subspan(start, count)); !sent) {
      all_sent = false;
      on_failure(sent.error());
      if (stop_at_first) break;
    }
  }
  return all_sent;
}

}  // namespace kestrova::shops::idosell
