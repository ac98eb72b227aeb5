/*
 * Pushes changed products to the shop batch by batch and then brings their mapping rows in line.
 * For each batch, sync_group_update pairs products with their rows, sends one PUT, and hands the
 * pairs and the shop's per-entry faults to after_accepted_batch, which sends the corrections first
 * and writes the rows last. Pairs, edit entries and faults are matched by position alone, so they
 * must be built in the same order and keep the same length. A batch that fails as a whole has its
 * failures recorded and its rows left alone, and the loop moves on to the next batch.
 */
#include "shops/idosell/update_phase.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shops/idosell/corrections.h"
#include "shops/idosell/item_faults.h"
#include "shops/idosell/mapping_rows.h"
#include "shops/idosell/planning.h"
#include "shops/idosell/request_bodies.h"

namespace kestrova::shops::idosell {
namespace {

using engine::StandardProduct;

constexpr std::size_t kProgressEvery = 1000;

// Holds borrowed pointers only: the product belongs to the caller's list and the row is the one
// mapping_of returned, so both must stay valid until the batch has been written and reported.
struct Remembered {
  const StandardProduct* product;
  const catalogue::IntegrationProduct* row;
};

// Takes the batch as it was cut, not the pairs, and so looks each mapping up again; for a product
// without a row the mapping passed on is null.
void fail_batch(SyncRun& run, std::span<const StandardProduct* const> batch,
                const std::string& message) {
  for (const StandardProduct* product : batch) {
    run.add_failure(*product, message, run.mapping_of(*product));
  }
}

// Per-item faults of an accepted edit answer, by position of the entry
// sent.
ItemFaults edit_faults(const std::string& body, std::size_t sent) {
  // With exceptions off, a body that is not valid JSON gives a discarded value instead of
  // throwing, so a garbled answer cannot end the phase here.
  return item_faults(nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false), sent);
}

// Sends the batch's corrections; returns, per remembered product, the
// fault the shop gave one of its corrections, if any.
ItemFaults send_corrections(SyncRun& run, std::size_t remembered,
                            const std::vector<StockCorrection>& stocks,
                            const std::vector<std::size_t>& stock_owners,
                            const std::vector<PriceCorrection>& prices,
                            const std::vector<std::size_t>& price_owners) {
  const std::size_t chunk = run.settings.chunk_size;
  const SliceOutcome stocks_sent = send_in_slices<StockCorrection>(
      stocks, chunk, /*stop_at_first=*/false,
      [&](std::span<const StockCorrection> slice) {
        return update_products_stock(run.api, run.settings.warehouse_id, slice);
      },
      [&](const Error& error) {
        run.log.writef("IdoSellAdapter.syncGroupUpdate: Failed to update stocks: {}",
                       error.message());
      });
  const SliceOutcome prices_sent = send_in_slices<PriceCorrection>(
      prices, chunk, /*stop_at_first=*/false,
      [&](std::span<const PriceCorrection> slice) { return update_products_price(run.api, slice); },
      [&](const Error& error) {
        run.log.writef("IdoSellAdapter.syncGroupUpdate: Failed to update prices: {}",
                       error.message());
      });
  // Corrections are sparse, so their positions differ from those of the products. If only the
  // third of three products changes stock, stocks has one entry and stock_owners is {2}, and a
  // fault at position 0 of the stock outcome lands in faults[2].
  ItemFaults faults(remembered);
  for (std::size_t i = 0; i < stocks.size(); ++i) {
    if (stocks_sent.faults[i]) faults[stock_owners[i]] = stocks_sent.faults[i];
  }
  for (std::size_t i = 0; i < prices.size(); ++i) {
    // Each product carries one fault, so a price fault is kept only where no stock fault was
    // recorded before it.
    if (prices_sent.faults[i] && !faults[price_owners[i]]) {
      faults[price_owners[i]] = prices_sent.faults[i];
    }
  }
  return faults;
}

// The corrections and rows that follow a batch the shop accepted. The
// corrections go first: a product whose correction the shop refuses keeps
// its row as it was, so the next run pushes it again. A correction call
// that fails as a whole is only logged.
void after_accepted_batch(SyncRun& run, const std::vector<Remembered>& remembered,
                          const ItemFaults& edit_refused) {
  std::vector<StockCorrection> stocks;
  std::vector<std::size_t> stock_owners;
  std::vector<PriceCorrection> prices;
  std::vector<std::size_t> price_owners;
  for (std::size_t i = 0; i < remembered.size(); ++i) {
    // A product whose edit was refused gets no corrections, so at most one of its two fault slots
    // is ever filled. It is recorded as failed in the loop over the rows below.
    if (edit_refused[i]) continue;
    const auto& [product, row] = remembered[i];
    const std::int32_t stock = static_cast<std::int32_t>(product->stock);
    // A row without a quantity counts as 0: a stock of 0 then sends nothing, while a stock of 5
    // sends a correction.
    if (row->quantity.value_or(0) != stock) {
      stocks.push_back({row->platform_product_id, stock});
      stock_owners.push_back(i);
    }
    // The row keeps its price as text, so the new price is formatted before comparing. A price of
    // 0 or less is never sent as a correction.
    if (product->price > 0 && price_text(product->price) != row->price.value_or(std::string())) {
      prices.push_back({row->platform_product_id, product->price, product->vat_rate});
      price_owners.push_back(i);
    }
  }
  const ItemFaults correction_refused =
      send_corrections(run, remembered.size(), stocks, stock_owners, prices, price_owners);

  std::vector<RowUpdate> updates;
  // Runs parallel to updates, because refused products are skipped and positions shift. If the
  // first of three is refused, written[0] belongs to remembered[1]. The pointers into remembered
  // hold because that vector is not changed here.
  std::vector<const Remembered*> updated_products;
  for (std::size_t i = 0; i < remembered.size(); ++i) {
    const auto& [product, row] = remembered[i];
    if (const auto& fault = edit_refused[i] ? edit_refused[i] : correction_refused[i]) {
      run.add_failure(*product, "API item error: " + *fault, row);
      continue;
    }
    updates.push_back({.row = row, .stock = product->stock, .price = product->price});
    updated_products.push_back(&remembered[i]);
  }
  const std::vector<Status> written = update_rows(run.catalogue_db, updates);
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto& [product, row] = *updated_products[i];
    if (written[i]) {
      ++run.result.updated;
      // Compares with the row held in memory, which must still carry the values from before the
      // write. When update_kind finds nothing to name, the product counts as updated but no change
      // is reported.
      const RowDifference difference = differs_from_row(*product, *row);
      if (const auto kind = engine::update_kind(difference.price, difference.stock)) {
        run.report(product_change(*product, *kind, row, row->platform_product_id));
      }
      continue;
    }
    run.log.writef("IdoSellAdapter.syncGroupUpdate: Failed to update product {}: {}",
                   product->wholesaler_product_id, written[i].error().message());
    run.add_failure(*product, "Failed to save product: " + written[i].error().message(), row);
  }
}

}  // namespace

// Needs a chunk_size above 0, since the loop advances by it. Failures are recorded in the run and
// do not stop the loop; only a stop request ends it early.
void sync_group_update(SyncRun& run, const std::vector<const StandardProduct*>& products) {
  const std::size_t total = products.size();
  const std::size_t chunk = run.settings.chunk_size;
  run.log.writef(
      "IdoSellAdapter.syncGroupUpdate: Starting update phase with {} products in batches of {}",
      total, chunk);
  std::size_t previous_end = 0;
  for (std::size_t start = 0; start < total; start += chunk) {
    // Checked only between batches, so a batch that was sent also gets its corrections and row
    // writes. The number logged counts products passed over, including skipped and failed ones.
    if (run.stop_requested()) {
      run.log.writef("IdoSellAdapter.syncGroupUpdate: Stop signal received after {} products",
                     previous_end);
      break;
    }
    // The last batch may be shorter: 250 products in chunks of 100 give 0-100, 100-200 and
    // 200-250.
    const std::size_t end = std::min(total, start + chunk);
    previous_end = end;
    const std::span<const StandardProduct* const> batch(products.data() + start, end - start);

    std::vector<Remembered> remembered;
    std::vector<EditEntry> entries;
    for (const StandardProduct* product : batch) {
      const catalogue::IntegrationProduct* row = run.mapping_of(*product);
      if (row == nullptr) continue;
      remembered.push_back({product, row});
      // Added together with the pair above, so entry i and remembered[i] are the same product; the
      // shop's faults are assigned by that position.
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
    // A response only means the shop answered. Any status outside 200-299 fails the batch before
    // corrections or row writes are tried.
    if (response->status < 200 || response->status > 299) {
      run.log.writef("IdoSellAdapter.syncGroupUpdate: API returned status {}: {}", response->status,
                     response->body);
      fail_batch(run, batch, fmt::format("API error {}: {}", response->status, response->body));
      continue;
    }
    run.log.writef("IdoSellAdapter.syncGroupUpdate: Batch {}-{} completed, updated {} products",
                   start, end, entries.size());
    after_accepted_batch(run, remembered, edit_faults(response->body, entries.size()));
    // Logs only when a batch ends exactly on a multiple of 1000 or at the end: chunks of 300 first
    // hit one at 3000. Batches that were skipped or failed do not get this far.
    if (end % kProgressEvery == 0 || end == total) {
      run.log.writef("IdoSellAdapter.syncGroupUpdate: Progress - {}/{} products processed", end,
                     total);
    }
  }
  // These are the run's shared counters, not totals started in this function, so they include
  // whatever was counted before it.
  run.log.writef("IdoSellAdapter.syncGroupUpdate: Completed - Updated: {}, Mapped: {}, Failed: {}",
                 run.result.updated, run.result.mapped, run.result.failed);
}

}  // namespace kestrova::shops::idosell
