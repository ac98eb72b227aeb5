#include "shops/prestashop/prestashop_adapter.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "common/value_text.h"
#include "engine/integration_log.h"
#include "engine/platform_settings.h"
#include "engine/sync_safety.h"
#include "shops/prestashop/connection_check.h"
#include "shops/prestashop/field_rules.h"
#include "shops/prestashop/product_document.h"
#include "shops/prestashop/product_sync.h"
#include "shops/prestashop/settings.h"
#include "shops/prestashop/sync_preview.h"
#include "shops/prestashop/sync_run.h"
#include "shops/prestashop/webservice.h"
#include "shops/prestashop/zero_phase.h"

namespace kestrova::shops {
namespace {

using prestashop::ImageUploader;
using prestashop::SyncRun;
using prestashop::Webservice;

constexpr std::chrono::seconds kRequestTimeout{30};

// An id as plain text: numbers without exponent or trailing zeros (42, not
// 42.0 or 4.2e+01), texts as they are.
std::string plain_id_text(const nlohmann::json& id) {
  if (id.is_number_float()) {
    char buffer[400];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, id.get<double>(), std::chars_format::fixed)
            .ptr;
    return std::string(buffer, end);
  }
  return common::format_value(id);
}

// The hits of one JSON search answer; none when it is not a JSON object.
std::vector<engine::SearchResult> search_hits(const std::string& answer) {
  std::vector<engine::SearchResult> hits;
  const auto document = nlohmann::json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return hits;
  const auto products = document.find("products");
  if (products == document.end() || !products->is_array()) return hits;
  for (const auto& product : *products) {
    if (!product.is_object()) continue;
    engine::SearchResult hit;
    hit.product_id = plain_id_text(product.value("id", nlohmann::json()));
    const auto stocks = product.find("stocks");
    if (stocks != product.end() && stocks->is_array()) {
      for (const auto& stock : *stocks) {
        if (stock.is_object()) hit.quantities.push_back(stock);
      }
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

// Reads the product and writes it back with the record's barcode, weight,
// dimensions and manufacturer.
Status update_attributes(SyncRun& run, const engine::UpdateAttributesProduct& product) {
  const std::string path = fmt::format("/products/{}", product.product_id);
  auto current = run.shop.get(path);
  if (!current) return fail(current.error());
  prestashop::AttributeChanges changes{
      .ean13 = prestashop::is_valid_ean(product.ean) ? product.ean : std::string(),
      .weight = product.weight,
      .width = product.width,
      .height = product.height,
      .depth = product.depth,
  };
  if (!product.manufacturer.empty()) {
    changes.manufacturer_id = run.manufacturers.id_for(product.manufacturer);
  }
  auto body = prestashop::attributes_body(*current, changes, run.product_schema());
  if (!body) return fail(body.error());
  auto written = run.shop.send_xml("PUT", path, std::move(*body));
  if (!written) return fail(written.error());
  return {};
}

// Records what the products of a chunk left on the shop's stock rows, so a
// later run can tell which of them left the offer.
void record_sent(catalogue::Db& catalogue_db, std::int32_t integration_id, SyncRun& run) {
  if (run.sent.empty()) return;
  if (auto recorded = catalogue_db.run([&](catalogue::Conn& conn) {
        return catalogue::record_sent_stock(conn, integration_id, run.sent);
      });
      !recorded) {
    run.log.writef("⚠️  PrestaShopAdapter: {}", recorded.error().message());
  }
  run.sent.clear();
}

}  // namespace

PrestaShopAdapter::PrestaShopAdapter(std::filesystem::path ca_file, common::ProcessLog& log)
    : client_(common::HttpClientOptions{.timeout = kRequestTimeout, .ca_file = std::move(ca_file)}),
      log_(log) {}

Result<std::optional<engine::SyncResult>> PrestaShopAdapter::sync_products(
    engine::IntegrationSyncData data, catalogue::Db& catalogue_db,
    const engine::StopTest& should_stop) {
  const auto& products = data.standard_products;
  log_.writef("🔄 PrestaShopAdapter.SyncProducts: Starting sync with {} products", products.size());
  const nlohmann::json settings =
      engine::merged_settings(data.platform.config, data.integration.config);
  auto access = prestashop::read_access(settings);
  if (!access) return fail(access.error());
  const Webservice shop(client_, std::move(*access));
  const prestashop::UploadedImages uploaded(catalogue_db, data.platform.id);
  SyncRun run(shop, log_, ImageUploader(shop, client_, log_, &uploaded));
  run.changes = data.run_changes;
  if (run.changes != nullptr) {
    // The report tells what changed since the integration last sent each
    // product; without that record every product reads as sent first now.
    auto recorded = catalogue_db.run(
        [&](catalogue::Conn& conn) { return catalogue::sent_stock(conn, data.integration.id); });
    if (recorded) {
      run.last_sent = std::move(*recorded);
    } else {
      log_.writef("⚠️  PrestaShopAdapter: {}", recorded.error().message());
    }
  }
  engine::SyncResult result;
  result.success = true;
  const std::size_t chunk_size = prestashop::read_chunk_size(settings);

  for (std::size_t chunk_start = 0; chunk_start < products.size(); chunk_start += chunk_size) {
    if (should_stop && should_stop()) {
      log_.writef("PrestaShopAdapter: Stop signal received after {} products", chunk_start);
      break;
    }
    const std::size_t chunk_end = std::min(products.size(), chunk_start + chunk_size);
    for (std::size_t i = chunk_start; i < chunk_end; ++i) {
      const engine::StandardProduct& product = products[i];
      auto synced = prestashop::sync_product(run, result, product);
      if (synced) continue;
      log_.writef("❌ Failed to sync product {}: {}", product.wholesaler_product_id,
                  synced.error().message());
      ++result.failed;
      result.errors.push_back({.wholesaler_product_id = product.wholesaler_product_id,
                               .message = "Sync failed: " + synced.error().message()});
      prestashop::report_failed(run, product, result.errors.back().message);
    }
    record_sent(catalogue_db, data.integration.id, run);
  }

  const engine::SafetyOptions safety = engine::read_safety_options(settings);
  if (safety.zero_missing) {
    prestashop::ZeroingRun zeroing{
        .run = run,
        .catalogue_db = catalogue_db,
        .integration_id = data.integration.id,
        .chunk_size = chunk_size,
        .should_stop = should_stop,
        .result = result,
        .run_log =
            [&](std::string_view level, const std::string& message) {
              log_.writef("PrestaShopAdapter: {}", message);
              if (data.integration_log == nullptr) return;
              if (auto written = data.integration_log->write(data.integration.id, level, message);
                  !written) {
                log_.writef("PrestaShopAdapter: Failed to write integration log: {}",
                            written.error().message());
              }
            },
    };
    prestashop::zero_missing_products(zeroing, products, safety, data.shrink_confirmed);
  }

  if (run.eans_left_out > 0) {
    log_.writef(
        "⚠️  PrestaShopAdapter.SyncProducts: {} products sent without their EAN: not a valid "
        "EAN-8/EAN-13",
        run.eans_left_out);
  }
  if (run.categories_defaulted > 0) {
    log_.writef(
        "⚠️  PrestaShopAdapter.SyncProducts: {} products filed under the default category 2: "
        "their category is not a category ID",
        run.categories_defaulted);
  }
  log_.writef(
      "✅ PrestaShopAdapter.SyncProducts: Sync completed - Created: {}, Updated: {}, Failed: {}",
      result.created, result.updated, result.failed);
  result.requests = shop.requests_sent();
  return result;
}

engine::CheckOutcome PrestaShopAdapter::check_connection(const nlohmann::json& settings) const {
  return prestashop::check_connection(client_, settings);
}

Result<engine::SyncPlan> PrestaShopAdapter::plan_sync(const engine::IntegrationSyncData& data,
                                                      catalogue::Db& catalogue_db,
                                                      const engine::StopTest& should_stop) {
  log_.writef("🔍 PrestaShopAdapter.PlanSync: Planning {} products", data.standard_products.size());
  const nlohmann::json settings =
      engine::merged_settings(data.platform.config, data.integration.config);
  auto access = prestashop::read_access(settings);
  if (!access) return fail(access.error());
  const Webservice shop(client_, std::move(*access));
  const prestashop::UploadedImages uploaded(catalogue_db, data.platform.id);
  // The uploader is never called: a plan uploads nothing.
  SyncRun run(shop, log_, ImageUploader(shop, client_, log_, &uploaded));
  auto plan = prestashop::plan_sync(run, uploaded, catalogue_db, data,
                                    engine::read_safety_options(settings), should_stop);
  if (plan) plan->requests = shop.requests_sent();
  return plan;
}

Result<std::map<std::string, std::vector<engine::SearchResult>>>
PrestaShopAdapter::search_products_by_ean(const nlohmann::json& settings,
                                          const std::vector<std::string>& eans) {
  log_.writef("🔍 PrestaShopAdapter.SearchProductsByEan: Searching for {} EANs", eans.size());
  auto access = prestashop::read_access(settings);
  if (!access) return fail(access.error());
  const Webservice shop(client_, std::move(*access));

  std::map<std::string, std::vector<engine::SearchResult>> found;
  for (const std::string& ean : eans) {
    // The webservice answers XML unless the query asks for JSON.
    auto answer = shop.get(
        fmt::format("/products?{}&output_format=JSON", prestashop::literal_filter("ean13", ean)));
    if (!answer) {
      log_.writef("⚠️  Search error for EAN {}: {}", ean, answer.error().message());
      continue;
    }
    for (auto& hit : search_hits(*answer)) found[ean].push_back(std::move(hit));
  }
  log_.writef("✅ PrestaShopAdapter.SearchProductsByEan: Found {} EANs with results", found.size());
  return found;
}

Status PrestaShopAdapter::update_products_attributes(
    const nlohmann::json& settings, const std::vector<engine::UpdateAttributesProduct>& products) {
  log_.writef("📝 PrestaShopAdapter.UpdateProductsAttributes: Updating {} products",
              products.size());
  auto access = prestashop::read_access(settings);
  if (!access) return fail(access.error());
  const Webservice shop(client_, std::move(*access));

  // Without the catalogue there is no record of earlier uploads: every
  // address given is uploaded.
  SyncRun run(shop, log_, ImageUploader(shop, client_, log_, nullptr));

  int succeeded = 0;
  int errors = 0;
  for (const auto& product : products) {
    auto updated = update_attributes(run, product);
    if (!updated) {
      log_.writef("❌ Failed to update attributes for product {}: {}", product.product_id,
                  updated.error().message());
      ++errors;
      continue;
    }
    run.images.upload(product.product_id, product.image_urls);
    log_.writef("✅ Updated attributes for product {}", product.product_id);
    ++succeeded;
  }
  log_.writef("✅ PrestaShopAdapter.UpdateProductsAttributes: Completed - Success: {}, Errors: {}",
              succeeded, errors);
  if (errors > 0) return fail(fmt::format("completed with {} errors", errors));
  return {};
}

}  // namespace kestrova::shops
