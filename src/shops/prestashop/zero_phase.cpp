#include "shops/prestashop/zero_phase.h"

#include <algorithm>
#include <map>
#include <span>

#include <fmt/format.h>

#include "catalogue/mappings.h"

namespace kestrova::shops::prestashop {
namespace {

constexpr char kLabel[] = "[PrestaShop]";

// The source's product id for the errors; the shop id when the catalogue
// has no row for it.
std::string source_id(catalogue::Db& db, const catalogue::SentStock& row) {
  const std::int32_t ids[] = {row.product_id};
  auto found = db.run([&](catalogue::Conn& conn) { return catalogue::mapped_products(conn, ids); });
  if (found && !found->empty()) return found->begin()->second.wholesaler_product_id;
  return fmt::format("{}", row.shop_product_id);
}

// The change report's row of a zeroing: the stock and price last sent
// before it.
catalogue::RunChange zero_change(const catalogue::SentStock& row, catalogue::ChangeKind kind,
                                 const std::map<std::int32_t, catalogue::MappedProduct>& named) {
  catalogue::RunChange change{.product_id = row.product_id,
                              .shop_product_id = fmt::format("{}", row.shop_product_id),
                              .kind = kind,
                              .old_price = row.price,
                              .old_stock = row.stock,
                              .new_stock = 0};
  if (const auto found = named.find(row.product_id); found != named.end()) {
    change.name = found->second.name;
    change.sku = found->second.sku;
    change.ean = found->second.ean;
  }
  return change;
}

// The catalogue products of the rows, for the report; none without one.
std::map<std::int32_t, catalogue::MappedProduct> named_for_report(
    const ZeroingRun& zeroing, std::span<const catalogue::SentStock> rows) {
  if (zeroing.run.changes == nullptr) return {};
  std::vector<std::int32_t> ids;
  for (const auto& row : rows) ids.push_back(row.product_id);
  auto named = zeroing.catalogue_db.run(
      [&](catalogue::Conn& conn) { return catalogue::mapped_products(conn, ids); });
  if (!named) return {};
  return std::move(*named);
}

}  // namespace

Result<MissingProducts> find_missing_products(catalogue::Db& db, std::int32_t integration_id,
                                              const std::vector<engine::StandardProduct>& fetched) {
  auto recorded =
      db.run([&](catalogue::Conn& conn) { return catalogue::sent_stock(conn, integration_id); });
  if (!recorded) return fail(recorded.error());
  const engine::FetchedProducts offer(fetched);
  MissingProducts missing{.recorded = recorded->size()};
  for (const catalogue::SentStock& row : *recorded) {
    if (row.stock > 0 && !offer.contains(row.product_id)) missing.rows.push_back(row);
  }
  return missing;
}

void zero_missing_products(ZeroingRun& zeroing, const std::vector<engine::StandardProduct>& fetched,
                           const engine::SafetyOptions& safety, bool confirmed) {
  SyncRun& run = zeroing.run;
  auto missing = find_missing_products(zeroing.catalogue_db, zeroing.integration_id, fetched);
  if (!missing) {
    run.log.writef("⚠️  PrestaShopAdapter: Failed to read the sent stock: {}",
                   missing.error().message());
    zeroing.result.errors.push_back(
        {"batch_zero", "Zeroing missing products failed: " + missing.error().message()});
    return;
  }
  const std::vector<catalogue::SentStock>& rows = missing->rows;
  if (!confirmed &&
      !engine::zeroing_within_limit(rows.size(), missing->recorded, safety.shrink_guard_percent)) {
    zeroing.run_log("warn", engine::zeroing_held_back_message(
                                kLabel, rows.size(), missing->recorded, safety.shrink_guard_percent,
                                zeroing.integration_id));
    return;
  }
  std::size_t zeroed = 0;
  for (std::size_t start = 0; start < rows.size(); start += zeroing.chunk_size) {
    if (zeroing.should_stop && zeroing.should_stop()) {
      run.log.writef("PrestaShopAdapter: Stop signal received after zeroing {} products", start);
      break;
    }
    std::vector<catalogue::SentStock> done;
    const std::size_t end = std::min(rows.size(), start + zeroing.chunk_size);
    const auto named = named_for_report(zeroing, std::span(rows).subspan(start, end - start));
    for (std::size_t i = start; i < end; ++i) {
      const catalogue::SentStock& row = rows[i];
      auto written = run.stock.set_quantity(row.shop_product_id, 0);
      if (!written) {
        run.log.writef("❌ Failed to zero the stock of product {}: {}", row.shop_product_id,
                       written.error().message());
        ++zeroing.result.failed;
        zeroing.result.errors.push_back(
            {.wholesaler_product_id = source_id(zeroing.catalogue_db, row),
             .message = "Stock zeroing failed: " + written.error().message()});
        catalogue::RunChange failed = zero_change(row, catalogue::ChangeKind::kFailed, named);
        failed.error = zeroing.result.errors.back().message;
        run.report(std::move(failed));
        continue;
      }
      run.report(zero_change(row, catalogue::ChangeKind::kZeroed, named));
      done.push_back({row.product_id, row.shop_product_id, 0});
      ++zeroing.result.updated;
      ++zeroed;
    }
    if (auto recorded = zeroing.catalogue_db.run([&](catalogue::Conn& conn) {
          return catalogue::record_sent_stock(conn, zeroing.integration_id, done);
        });
        !recorded) {
      run.log.writef("⚠️  PrestaShopAdapter: {}", recorded.error().message());
    }
  }
  zeroing.run_log("info", engine::zeroed_message(kLabel, zeroed));
}

}  // namespace kestrova::shops::prestashop
