#include "shops/idosell/update_phase.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shops/idosell/corrections.h"
#include "shops/idosell/item_faults.h"
#include "shops/idosell/mapping_rows.h"
#include "shops/idosell/request_bodies.h"

namespace kestrova::shops::idosell {
namespace {

using engine::StandardProduct;

constexpr std::size_t kProgressEvery = 1000;

struct Remembered {
  const StandardProduct* product;
  const catalogue::IntegrationProduct* row;
};

void fail_batch(SyncRun& run, std::span<const StandardProduct* const> batch,
                const std::string& message) {
  for (const StandardProduct* product : batch) {
    run.add_failure(product->wholesaler_product_id, message);
  }
}

// Per-item faults of an accepted edit answer, by position of the entry
// sent; nullopt where the item reports none.
std::vector<std::optional<std::string>> edit_faults(const std::string& body, std::size_t sent) {
  std::vector<std::optional<std::string>> faults(sent);
  const auto answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  const std::vector<nlohmann::json> items = products_results(answer);
  for (std::size_t i = 0; i < std::min(sent, items.size()); ++i) faults[i] = item_fault(items[i]);
  return faults;
}

void send_corrections(SyncRun& run, const std::vector<StockCorrection>& stocks,
                      const std::vector<PriceCorrection>& prices) {
  const std::size_t chunk = run.settings.chunk_size;
  send_in_slices<StockCorrection>(
      stocks, chunk, /*stop_at_first=*/false,
      [&](std::span<const StockCorrection> slice) {
        return update_products_stock(run.api, run.settings.warehouse_id, slice);
      },
      [&](const Error& error) {
        run.log.writef("IdoSellAdapter.syncGroupUpdate: Failed to update stocks: {}",
                       error.message());
      });
  send_in_slices<PriceCorrection>(
      prices, chunk, /*stop_at_first=*/false,
      [&](std::span<const PriceCorrection> slice) { return update_products_price(run.api, slice); },
      [&](const Error& error) {
        run.log.writef("IdoSellAdapter.syncGroupUpdate: Failed to update prices: {}",
                       error.message());
      });
}

// The rows and corrections that follow a batch the shop accepted.
void after_accepted_batch(SyncRun& run, const std::vector<Remembered>& remembered,
                          const std::vector<std::optional<std::string>>& faults) {
  std::vector<StockCorrection> stocks;
  std::vector<PriceCorrection> prices;
  std::vector<RowUpdate> updates;
  std::vector<const StandardProduct*> updated_products;
  for (std::size_t i = 0; i < remembered.size(); ++i) {
    const auto& [product, row] = remembered[i];
    if (faults[i]) {
      // Refused by the shop: the row stays as it was, so the next run
      // pushes the product again.
      run.add_failure(product->wholesaler_product_id, "API item error: " + *faults[i]);
      continue;
    }
    const std::int32_t stock = static_cast<std::int32_t>(product->stock);
    if (row->quantity.value_or(0) != stock) {
      stocks.push_back({row->platform_product_id, stock});
    }
    if (product->price > 0 && price_text(product->price) != row->price.value_or(std::string())) {
      prices.push_back({row->platform_product_id, product->price, product->vat_rate});
    }
    updates.push_back({.row = row, .stock = product->stock, .price = product->price});
    updated_products.push_back(product);
  }
  const std::vector<Status> written = update_rows(run.catalogue_db, updates);
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i]) {
      ++run.result.updated;
      continue;
    }
    const StandardProduct& product = *updated_products[i];
    run.log.writef("IdoSellAdapter.syncGroupUpdate: Failed to update product {}: {}",
                   product.wholesaler_product_id, written[i].error().message());
    run.add_failure(product.wholesaler_product_id,
                    "Failed to save product: " + written[i].error().message());
  }
  send_corrections(run, stocks, prices);
}

}  // namespace

void sync_group_update(SyncRun& run, const std::vector<const StandardProduct*>& products) {
  const std::size_t total = products.size();
  const std::size_t chunk = run.settings.chunk_size;
  run.log.writef(
      "IdoSellAdapter.syncGroupUpdate: Starting update phase with {} products in batches of {}",
      total, chunk);
  std::size_t previous_end = 0;
  for (std::size_t start = 0; start < total; start += chunk) {
    if (run.stop_requested()) {
      run.log.writef("IdoSellAdapter.syncGroupUpdate: Stop signal received after {} products",
                     previous_end);
      break;
    }
    const std::size_t end = std::min(total, start + chunk);
    previous_end = end;
    const std::span<const StandardProduct* const> batch(products.data() + start, end - start);

    std::vector<Remembered> remembered;
    std::vector<EditEntry> entries;
    for (const StandardProduct* product : batch) {
      const catalogue::IntegrationProduct* row = run.mapping_of(*product);
      if (row == nullptr) continue;
      remembered.push_back({product, row});
      entries.push_back({product, row->platform_product_id});
    }
    if (entries.empty()) {
      run.log.writef("IdoSellAdapter.syncGroupUpdate: Batch {}-{} has no valid products, skipping",
                     start, end);
      continue;
    }

    auto body = edit_body(entries, run.settings.warehouse_id);
    if (!body) {
      run.log.writef("IdoSellAdapter.syncGroupUpdate: Request creation error: {}",
                     body.error().message());
      fail_batch(run, batch, "Request creation failed: " + body.error().message());
      continue;
    }
    auto response = run.api.send("PUT", "/products/products", std::move(*body));
    if (!response) {
      run.log.writef("IdoSellAdapter.syncGroupUpdate: API request error: {}",
                     response.error().message());
      fail_batch(run, batch, "API request failed: " + response.error().message());
      continue;
    }
    if (response->status < 200 || response->status > 299) {
      run.log.writef("IdoSellAdapter.syncGroupUpdate: API returned status {}: {}", response->status,
                     response->body);
      fail_batch(run, batch, fmt::format("API error {}: {}", response->status, response->body));
      continue;
    }
    run.log.writef("IdoSellAdapter.syncGroupUpdate: Batch {}-{} completed, updated {} products",
                   start, end, entries.size());
    after_accepted_batch(run, remembered, edit_faults(response->body, entries.size()));
    if (end % kProgressEvery == 0 || end == total) {
      run.log.writef("IdoSellAdapter.syncGroupUpdate: Progress - {}/{} products processed", end,
                     total);
    }
  }
  run.log.writef("IdoSellAdapter.syncGroupUpdate: Completed - Updated: {}, Mapped: {}, Failed: {}",
                 run.result.updated, run.result.mapped, run.result.failed);
}

}  // namespace kestrova::shops::idosell
