#include "shops/idosell/zero_phase.h"

#include <algorithm>
#include <span>

#include "catalogue/mappings.h"
#include "shops/idosell/corrections.h"
#include "shops/idosell/mapping_rows.h"

namespace kestrova::shops::idosell {
namespace {

constexpr char kLabel[] = "[IdoSell]";

// The source's product ids of rows whose zeroing failed, for the errors.
std::vector<std::string> source_ids(SyncRun& run,
                                    std::span<const catalogue::IntegrationProduct> rows) {
  std::vector<std::int32_t> ids;
  for (const auto& row : rows) ids.push_back(row.product_id);
  auto products = run.catalogue_db.run(
      [&](catalogue::Conn& conn) { return catalogue::mapped_products(conn, ids); });
  std::vector<std::string> out;
  for (const auto& row : rows) {
    // Without its catalogue row the product is named by its shop id.
    std::string id = row.platform_product_id;
    if (products) {
      if (const auto found = products->find(row.product_id); found != products->end()) {
        id = found->second.wholesaler_product_id;
      }
    }
    out.push_back(std::move(id));
  }
  return out;
}

}  // namespace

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
    run.result.errors.push_back(
        {"batch_zero", "Zeroing missing products failed: " + missing.error().message()});
    return;
  }
  const std::vector<catalogue::IntegrationProduct>& rows = missing->rows;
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
    if (run.stop_requested()) {
      run.log.writef("IdoSellAdapter.zeroMissing: Stop signal received after {} products", start);
      break;
    }
    const std::span<const catalogue::IntegrationProduct> batch(
        rows.data() + start, std::min(chunk, rows.size() - start));
    std::vector<StockCorrection> stocks;
    for (const auto& row : batch) stocks.push_back({row.platform_product_id, 0});
    if (auto sent = update_products_stock(run.api, run.settings.warehouse_id, stocks); !sent) {
      run.log.writef("IdoSellAdapter.zeroMissing: Failed to zero stocks: {}",
                     sent.error().message());
      const std::vector<std::string> ids = source_ids(run, batch);
      for (const std::string& id : ids) {
        run.add_failure(id, "Stock zeroing failed: " + sent.error().message());
      }
      continue;
    }
    std::vector<RowUpdate> updates;
    for (const auto& row : batch) updates.push_back({.row = &row, .stock = 0, .price = 0});
    const std::vector<Status> written = update_rows(run.catalogue_db, updates);
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (written[i]) {
        ++run.result.updated;
        ++zeroed;
        continue;
      }
      run.add_failure(source_ids(run, batch.subspan(i, 1)).front(),
                      "Failed to save product: " + written[i].error().message());
    }
  }
  run_log("info", engine::zeroed_message(kLabel, zeroed));
}

}  // namespace kestrova::shops::idosell
