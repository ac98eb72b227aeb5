#pragma once
// The stock and price corrections sent after products were pushed or found:
// PUT products/stocks and PUT products/products in "edit" mode. An empty
// list sends nothing and succeeds. A refused request fails with "API
// returned status <code>: <body>"; an accepted one answers each item's
// fault, by position of the items sent.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "common/error.h"
#include "shops/idosell/admin_api.h"
#include "shops/idosell/item_faults.h"
#include "shops/idosell/request_bodies.h"

namespace kestrova::shops::idosell {

Result<ItemFaults> update_products_stock(const AdminApi& api, std::int32_t warehouse_id,
                                         std::span<const StockCorrection> corrections);

Result<ItemFaults> update_products_price(const AdminApi& api,
                                         std::span<const PriceCorrection> corrections);

// The error that a call whose items the shop refused stands for: "shop
// refused <n> of <sent> items: <first fault>"; nullopt when it refused none.
std::optional<Error> refused_items(const ItemFaults& faults);

struct SliceOutcome {
  // Every call went through and the shop refused no item.
  bool all_accepted = true;
  // Each item's fault; nullopt also for the items of a failed or unsent call.
  ItemFaults faults;
};

// Sends the list in slices of chunk_size, one call each; calls on_failure
// with the error of each call that failed or had items refused.
// stop_at_first: send no further slice after such a call.
template <typename Item, typename Send, typename OnFailure>
SliceOutcome send_in_slices(std::span<const Item> items, std::size_t chunk_size, bool stop_at_first,
                            Send&& send, OnFailure&& on_failure) {
  SliceOutcome outcome{.faults = ItemFaults(items.size())};
  for (std::size_t start = 0; start < items.size(); start += chunk_size) {
    const std::size_t count = std::min(chunk_size, items.size() - start);
    Result<ItemFaults> sent = send(items.subspan(start, count));
    std::optional<Error> failure;
    if (!sent) {
      failure = sent.error();
    } else {
      failure = refused_items(*sent);
      std::ranges::move(*sent, outcome.faults.begin() + static_cast<std::ptrdiff_t>(start));
    }
    if (failure) {
      outcome.all_accepted = false;
      on_failure(*failure);
      if (stop_at_first) break;
    }
  }
  return outcome;
}

}  // namespace kestrova::shops::idosell
