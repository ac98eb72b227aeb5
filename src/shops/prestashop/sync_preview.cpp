#include "shops/prestashop/sync_preview.h"

#include <charconv>
#include <cmath>
#include <set>
#include <string>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "catalogue/mappings.h"
#include "shops/prestashop/product_sync.h"
#include "shops/prestashop/xml_edit.h"
#include "shops/prestashop/zero_phase.h"

namespace kestrova::shops::prestashop {
namespace {

using engine::PlannedChange;
using engine::StandardProduct;
using engine::SyncPlan;

// The write requests as the request log names them, shop ids as {id}.
constexpr char kUpdate[] = "PUT /products/{id}";
constexpr char kCreate[] = "POST /products";
constexpr char kStock[] = "PUT /stock_availables/{id}";
constexpr char kImage[] = "POST /images/products/{id}";
constexpr char kManufacturer[] = "POST /manufacturers";

// Prices the webservice writes with six decimals.
constexpr double kPriceTolerance = 5e-7;

// The product's price in the shop's document of it; nullopt when the
// document cannot be read.
std::optional<double> shop_price(SyncRun& run, std::int64_t shop_id) {
  auto answer = run.shop.get("/products/" + std::to_string(shop_id));
  if (!answer) {
    run.log.writef("⚠️  Preview: product {} cannot be read: {}", shop_id,
                   answer.error().message());
    return std::nullopt;
  }
  pugi::xml_document document;
  auto root = parse_document(document, *answer);
  if (!root) return std::nullopt;
  const std::string text = element_text(root->child("product").child("price"));
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0.0;
  return value;
}

// How many of the addresses a sync would upload: the new ones, once each.
std::int64_t new_pictures(const std::vector<std::string>& urls, std::set<std::string> done) {
  std::int64_t uploads = 0;
  for (const std::string& url : urls) {
    if (!url.empty() && done.insert(url).second) ++uploads;
  }
  return uploads;
}

PlannedChange change_of(PlannedChange::Kind kind, const StandardProduct& product,
                        std::string shop_product_id = {}) {
  return PlannedChange{.kind = kind,
                       .product_id = product.db_product_id,
                       .sku = product.sku,
                       .name = product.name,
                       .ean = product.ean,
                       .shop_product_id = std::move(shop_product_id),
                       .new_price = product.price,
                       .new_stock = product.stock};
}

Status plan_product(SyncRun& run, const UploadedImages& uploaded, const StandardProduct& product,
                    std::set<std::string>& new_manufacturers, SyncPlan& plan) {
  // A lookup that fails would plan a creation the run might not make.
  auto found = find_shop_product_strictly(run, product);
  if (!found) {
    return fail_wrap(
        fmt::format("the shop could not be searched for {}", product.wholesaler_product_id),
        found.error());
  }
  const std::optional<std::int64_t> shop_id = *found;
  if (!product.manufacturer.empty() && !new_manufacturers.contains(product.manufacturer)) {
    if (auto has = run.manufacturers.has(product.manufacturer); has && !*has) {
      new_manufacturers.insert(product.manufacturer);
      plan.add_writes(kManufacturer);
    }
  }
  if (!shop_id) {
    ++plan.to_create;
    plan.add_writes(kCreate);
    if (product.stock > 0) plan.add_writes(kStock);  // a new row starts at 0
    plan.add_writes(kImage, new_pictures(product.image_urls, {}));
    plan.add_change(change_of(PlannedChange::Kind::kCreate, product));
    return {};
  }
  const std::optional<double> price = shop_price(run, *shop_id);
  if (!price) return {};  // the sync fails this product: nothing is written
  plan.add_writes(kUpdate);
  PlannedChange change = change_of(PlannedChange::Kind::kUpdate, product, std::to_string(*shop_id));
  change.old_price = *price;
  bool stock_changed = false;
  if (auto quantity = run.stock.quantity(*shop_id)) {
    change.old_stock = *quantity;
    stock_changed = *quantity != product.stock;
    if (stock_changed) plan.add_writes(kStock);
  }
  if (auto done = uploaded.urls_of(*shop_id)) {
    plan.add_writes(kImage, new_pictures(product.image_urls, std::move(*done)));
  }
  plan.add_update(std::move(change),
                  product.price > 0 && std::abs(*price - product.price) > kPriceTolerance,
                  stock_changed);
  return {};
}

Status plan_zeroing(SyncRun& run, catalogue::Db& catalogue_db,
                    const engine::IntegrationSyncData& data, const engine::SafetyOptions& safety,
                    SyncPlan& plan) {
  auto missing = find_missing_products(catalogue_db, data.integration.id, data.standard_products);
  if (!missing) return fail(missing.error());
  plan.missing = static_cast<int>(missing->rows.size());
  if (!data.shrink_confirmed &&
      !engine::zeroing_within_limit(missing->rows.size(), missing->recorded,
                                    safety.shrink_guard_percent)) {
    plan.zeroing_held_back = true;
    return {};
  }
  plan.to_zero = plan.missing;
  std::vector<std::int32_t> ids;
  for (const auto& row : missing->rows) ids.push_back(row.product_id);
  auto named = catalogue_db.run(
      [&](catalogue::Conn& conn) { return catalogue::mapped_products(conn, ids); });
  for (const catalogue::SentStock& row : missing->rows) {
    PlannedChange change{.kind = PlannedChange::Kind::kZero,
                         .product_id = row.product_id,
                         .shop_product_id = std::to_string(row.shop_product_id),
                         .old_stock = row.stock,
                         .new_stock = 0};
    if (auto quantity = run.stock.quantity(row.shop_product_id)) {
      change.old_stock = *quantity;
      if (*quantity != 0) plan.add_writes(kStock);
    }
    if (named) {
      if (const auto found = named->find(row.product_id); found != named->end()) {
        change.sku = found->second.sku;
        change.name = found->second.name;
        change.ean = found->second.ean;
      }
    }
    plan.add_change(std::move(change));
  }
  return {};
}

}  // namespace

Result<engine::SyncPlan> plan_sync(SyncRun& run, const UploadedImages& uploaded,
                                   catalogue::Db& catalogue_db,
                                   const engine::IntegrationSyncData& data,
                                   const engine::SafetyOptions& safety,
                                   const engine::StopTest& should_stop) {
  SyncPlan plan;
  plan.recorder = data.run_changes;
  std::set<std::string> new_manufacturers;
  for (const StandardProduct& product : data.standard_products) {
    if (should_stop && should_stop()) return fail("stopped");
    if (auto planned = plan_product(run, uploaded, product, new_manufacturers, plan); !planned) {
      return fail(planned.error());
    }
  }
  if (safety.zero_missing) {
    if (auto planned = plan_zeroing(run, catalogue_db, data, safety, plan); !planned) {
      return fail_wrap("failed to find the missing products", planned.error());
    }
  }
  return plan;
}

}  // namespace kestrova::shops::prestashop
