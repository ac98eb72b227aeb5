/*
 * Sets stock to 0, on the shop and then in the mapping rows, for products missing from the fetched
 * offer. find_missing_products picks the rows and counts all mappings, and zero_missing_products
 * weighs the two against the shrink limit before it sends anything. Each batch goes to the shop
 * first, and its rows are written only if that call succeeded, so a row does not claim a zero the
 * shop never received. Results go to the run's counters and change reports, with product names
 * looked up only when needed.
 */
#include "shops/idosell/zero_phase.h"

#include <algorithm>
#include <map>
#include <span>

#include "catalogue/mappings.h"
#include "shops/idosell/corrections.h"
#include "shops/idosell/mapping_rows.h"
#include "shops/idosell/planning.h"

namespace kestrova::shops::idosell {
namespace {

constexpr char kLabel[] = "[IdoSell]";

// The catalogue products of the rows, by id; none when they cannot be read.
std::map<std::int32_t, catalogue::MappedProduct> products_of(
    SyncRun& run, std::span<const catalogue::IntegrationProduct> rows) {
  std::vector<std::int32_t> ids;
  for (const auto& row : rows) ids.push_back(row.product_id);
  auto products = run.catalogue_db.run(
      [&](catalogue::Conn& conn) { return catalogue::mapped_products(conn, ids); });
  // A failed read is not passed on, because the names only enrich reports; callers look ids up
  // with find and cope with a missing entry.
  if (!products) return {};
  return std::move(*products);
}

// Fails the row's product and reports it. Without its catalogue row the
// product is named by its shop id.
void fail_row(SyncRun& run, const catalogue::IntegrationProduct& row,
              const std::map<std::int32_t, catalogue::MappedProduct>& products,
              std::string message) {
  // A failed change still carries new_stock 0, the value that was attempted, next to the old stock
  // from the row. The error text is copied here, which leaves message free to be moved into
  // add_failure at the end.
  catalogue::RunChange change{.product_id = row.product_id,
                              .shop_product_id = row.platform_product_id,
                              .kind = catalogue::ChangeKind::kFailed,
                              .old_stock = row.quantity,
                              .new_stock = 0,
                              .error = message};
  if (row.price) change.old_price = leading_price(*row.price);
  std::string id = row.platform_product_id;
  if (const auto found = products.find(row.product_id); found != products.end()) {
    id = found->second.wholesaler_product_id;
    change.name = found->second.name;
    change.sku = found->second.sku;
    change.ean = found->second.ean;
  }
  run.report(std::move(change));
  run.add_failure(id, std::move(message));
}

// Relies on the row in memory still holding the quantity and price read before the write; they
// become the old values of the change.
void report_zeroed(SyncRun& run, const catalogue::IntegrationProduct& row,
                   const std::map<std::int32_t, catalogue::MappedProduct>& products) {
  catalogue::RunChange change{.product_id = row.product_id,
                              .shop_product_id = row.platform_product_id,
                              .kind = catalogue::ChangeKind::kZeroed,
                              .old_stock = row.quantity,
                              .new_stock = 0};
  if (row.price) change.old_price = leading_price(*row.price);
  if (const auto found = products.find(row.product_id); found != products.end()) {
    change.name = found->second.name;
    change.sku = found->second.sku;
    change.ean = found->second.ean;
  }
  run.report(std::move(change));
}

}  // namespace

// Reads the stocked rows and the total count in one db.run call, and an error in either fails the
// whole result, so the limit is never judged on half the figures. With 200 mappings, 50 of them
// stocked and 8 of those not fetched, it returns 8 rows and mapped = 200.
Result<MissingProducts> find_missing_products(catalogue::Db& db, std::int32_t integration_id,
                                              const std::vector<engine::StandardProduct>& fetched) {
  return db.run([&](catalogue::Conn& conn) -> Result<MissingProducts> {
    auto stocked = catalogue::stocked_mappings(conn, integration_id);
    if (!stocked) return fail(stocked.error());
    auto mapped = catalogue::count_mappings(conn, integration_id);
    if (!mapped) return fail(mapped.error());
    const engine::FetchedProducts offer(fetched);
    MissingProducts missing{.mapped = static_cast<std::size_t>(*mapped)};
    for (auto& row : *stocked) {
      // Matching is by catalogue product id. The row can be moved out because stocked is not used
      // again.
      if (!offer.contains(row.product_id)) missing.rows.push_back(std::move(row));
    }
    return missing;
  });
}

void zero_missing_products(
    SyncRun& run, const std::vector<engine::StandardProduct>& fetched,
    const engine::SafetyOptions& safety, bool confirmed,
    const std::function<void(std::string_view, const std::string&)>& run_log) {
  auto missing = find_missing_products(run.catalogue_db, run.integration_id, fetched);
  if (!missing) {
    run.log.writef("IdoSellAdapter.zeroMissing: Failed to read the mapping rows: {}",
                   missing.error().message());
    // No rows are known at this point, so the problem is entered as one error of the run and not
    // as failed products.
    run.result.errors.push_back(
        {"batch_zero", "Zeroing missing products failed: " + missing.error().message()});
    return;
  }
  const std::vector<catalogue::IntegrationProduct>& rows = missing->rows;
  // The limit is all or nothing: a run over it zeroes no product at all, not as many as would fit.
  // A confirmed run skips the check.
  if (!confirmed &&
      !engine::zeroing_within_limit(rows.size(), missing->mapped, safety.shrink_guard_percent)) {
    run_log("warn",
            engine::zeroing_held_back_message(kLabel, rows.size(), missing->mapped,
                                              safety.shrink_guard_percent, run.integration_id));
    return;
  }
  const std::size_t chunk = run.settings.chunk_size;
  std::size_t zeroed = 0;
  for (std::size_t start = 0; start < rows.size(); start += chunk) {
    // Here start counts products already attempted, including failed ones, while zeroed counts
    // only those whose row was saved. Stopping still leads to the summary line at the end.
    if (run.stop_requested()) {
      run.log.writef("IdoSellAdapter.zeroMissing: Stop signal received after {} products", start);
      break;
    }
    const std::span<const catalogue::IntegrationProduct> batch(
        rows.data() + start, std::min(chunk, rows.size() - start));
    std::vector<StockCorrection> stocks;
    for (const auto& row : batch) stocks.push_back({row.platform_product_id, 0});
    auto sent = update_products_stock(run.api, run.settings.warehouse_id, stocks);
    // Names are read only for the report or for a failure's message.
    const auto products = (run.changes != nullptr || !sent)
                              ? products_of(run, batch)
                              : std::map<std::int32_t, catalogue::MappedProduct>{};
    // The call is judged as a whole, so every product of the batch fails. Their rows keep a stock
    // above 0 and are found again by a later run if the products are still missing.
    if (!sent) {
      run.log.writef("IdoSellAdapter.zeroMissing: Failed to zero stocks: {}",
                     sent.error().message());
      for (const auto& row : batch) {
        fail_row(run, row, products, "Stock zeroing failed: " + sent.error().message());
      }
      continue;
    }
    std::vector<RowUpdate> updates;
    // Iterating the span by reference makes &row the address of an element in missing->rows, which
    // outlives the update, and not of a loop copy.
    for (const auto& row : batch) updates.push_back({.row = &row, .stock = 0, .price = 0});
    const std::vector<Status> written = update_rows(run.catalogue_db, updates);
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (written[i]) {
        ++run.result.updated;
        ++zeroed;
        report_zeroed(run, batch[i], products);
        continue;
      }
      // Without change reporting no names were loaded for an accepted batch, so only this one
      // product is looked up, through a span of length 1.
      const auto failed = products.empty() ? products_of(run, batch.subspan(i, 1)) : products;
      fail_row(run, batch[i], failed, "Failed to save product: " + written[i].error().message());
    }
  }
  // Also written when there was nothing to zero, with a count of 0.
  run_log("info", engine::zeroed_message(kLabel, zeroed));
}

}  // namespace kestrova::shops::idosell
