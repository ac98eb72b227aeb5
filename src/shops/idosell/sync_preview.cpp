/*
 * Works out what a sync would change and how many write requests it would take, without sending
 * one. Products are sorted into groups first; the changed ones are planned as updates, and the
 * fresh ones are searched in the shop by EAN and become corrections, creations or exclusions.
 * Products missing from the input are planned for zeroing last, if that is switched on. All steps
 * add to one SyncPlan, and the batch borders decide the request counts, so they must follow the
 * real phases.
 */
#include "shops/idosell/sync_preview.h"

#include <algorithm>
#include <span>

#include "catalogue/mappings.h"
#include "shops/idosell/ean_match.h"
#include "shops/idosell/ean_search.h"
#include "shops/idosell/mapping_rows.h"
#include "shops/idosell/planning.h"
#include "shops/idosell/zero_phase.h"

namespace kestrova::shops::idosell {
namespace {

using engine::PlannedChange;
using engine::StandardProduct;
using engine::SyncPlan;

// The write requests as the request log names them.
constexpr char kEdit[] = "PUT /products/products";
// Stock corrections, the stock of new products and the zeroing all count under this name.
constexpr char kStocks[] = "PUT /products/stocks";
constexpr char kCreate[] = "POST /products/products";
constexpr char kImages[] = "PUT /products/images";

// Rounds up: 250 items in chunks of 100 give (250 + 99) / 100 = 3 requests, and 0 items give none.
// The chunk must be at least 1, which read_sync_settings sees to.
std::int64_t slices(std::size_t count, std::size_t chunk) {
  return static_cast<std::int64_t>((count + chunk - 1) / chunk);
}

// The old values are left for the caller to fill in, as they come from the mapping row in one
// phase and from the shop's answer in another.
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

// The update phase: one edit per batch, then its stock and price
// corrections, exactly where the phase finds them.
void plan_updates(const SyncRun& run, const std::vector<const StandardProduct*>& changed,
                  SyncPlan& plan) {
  const std::size_t chunk = run.settings.chunk_size;
  for (std::size_t start = 0; start < changed.size(); start += chunk) {
    const std::size_t end = std::min(changed.size(), start + chunk);
    // Counted anew for each batch, since corrections are sent per batch. With a chunk of 100, two
    // batches with one stock change each cost two stock requests, not one.
    std::size_t stocks = 0;
    std::size_t prices = 0;
    for (std::size_t i = start; i < end; ++i) {
      const StandardProduct& product = *changed[i];
      // Each product in changed must have a mapping row, because the pointer is used without a
      // test.
      const catalogue::IntegrationProduct& row = *run.mapping_of(product);
      const RowDifference difference = differs_from_row(product, row);
      PlannedChange change =
          change_of(PlannedChange::Kind::kUpdate, product, row.platform_product_id);
      if (row.price) change.old_price = leading_price(*row.price);
      change.old_stock = row.quantity.value_or(0);
      plan.add_update(std::move(change), difference.price, difference.stock);
      if (difference.stock) ++stocks;
      // Compares the price as text with the text stored in the row; a row without a price compares
      // as empty and so counts as different. A price of 0 or less is not sent and costs no
      // request.
      if (product.price > 0 && price_text(product.price) != row.price.value_or(std::string())) {
        ++prices;
      }
    }
    plan.add_writes(kEdit);
    plan.add_writes(kStocks, slices(stocks, chunk));
    plan.add_writes(kEdit, slices(prices, chunk));
  }
}

// The create phase, batch by batch: the search, then corrections of the
// products found that differ, then the creation and its completion.
Status plan_creations(const SyncRun& run, const std::vector<const StandardProduct*>& fresh,
                      const ExclusionPatterns& exclusions, SyncPlan& plan) {
  const std::size_t chunk = run.settings.chunk_size;
  for (std::size_t start = 0; start < fresh.size(); start += chunk) {
    // Tested before each batch, as each one may cost a search request over the network.
    if (run.stop_requested()) return fail("stopped");
    const std::size_t end = std::min(fresh.size(), start + chunk);
    std::vector<const StandardProduct*> with_ean;
    for (std::size_t i = start; i < end; ++i) {
      if (fresh[i]->ean.empty()) {
        ++plan.excluded;  // never created nor linked
      } else {
        with_ean.push_back(fresh[i]);
      }
    }
    // A batch without any EAN has nothing to search for or create.
    if (with_ean.empty()) continue;
    std::vector<std::string> eans;
    eans.reserve(with_ean.size());
    for (const StandardProduct* product : with_ean) eans.push_back(product->ean);
    auto hits = search_by_ean(run.api, eans, run.log);
    if (!hits) return fail_wrap("EAN search failed", hits.error());
    // Sorts the products with an EAN into those the shop already has, with their shop id, and the
    // rest; marked holds the EANs of found products that need a correction.
    const EanMatch match = match_by_ean(with_ean, *hits, run.settings.warehouse_id, run.log);

    std::size_t corrected = 0;
    std::size_t priced = 0;
    std::size_t created = 0;
    bool attributes = false;
    bool images = false;
    for (const StandardProduct* product : with_ean) {
      const auto platform_id = match.platform_id_by_ean.find(product->ean);
      if (platform_id != match.platform_id_by_ean.end()) {
        if (!match.marked.contains(product->ean)) {
          ++plan.unchanged;
          continue;
        }
        // The old values shown are read from the first search result of this EAN.
        const engine::SearchResult& hit = hits->at(std::string(product->ean)).front();
        const ShopDifference difference =
            differs_from_shop(*product, hit, run.settings.warehouse_id);
        PlannedChange change =
            change_of(PlannedChange::Kind::kUpdate, *product, platform_id->second);
        change.old_price = shop_wholesale_price(hit);
        change.old_stock = shop_quantity(hit, run.settings.warehouse_id);
        plan.add_update(std::move(change), difference.price, difference.stock);
        // Each corrected product counts towards the stock requests, even if only its price
        // differs; the price edit is counted only for a price above 0.
        ++corrected;
        if (product->price > 0) ++priced;
        continue;
      }
      // Creation needs the setting switched on, stock above 0 and a name that no pattern excludes.
      // Failing one of these counts the product as excluded.
      if (!run.settings.add_new_products || product->stock <= 0 ||
          exclusions.excludes(product->name)) {
        ++plan.excluded;
        continue;
      }
      ++plan.to_create;
      ++created;
      plan.add_change(change_of(PlannedChange::Kind::kCreate, *product));
      // Every product here has an EAN, so each gets the attribute request.
      attributes = true;
      images = images || !product->image_urls.empty();
    }
    plan.add_writes(kStocks, slices(corrected, chunk));
    plan.add_writes(kEdit, slices(priced, chunk));
    // The requests after the creation cover the whole batch: three new products, one of them with
    // pictures, add one creation, one edit, one image and one stock request.
    if (created > 0) {
      plan.add_writes(kCreate);
      if (attributes) plan.add_writes(kEdit);
      if (images) plan.add_writes(kImages);
      plan.add_writes(kStocks);
    }
  }
  return {};
}

Status plan_zeroing(const SyncRun& run, const std::vector<StandardProduct>& products,
                    const engine::SafetyOptions& safety, bool confirmed, SyncPlan& plan) {
  auto missing = find_missing_products(run.catalogue_db, run.integration_id, products);
  if (!missing) return fail(missing.error());
  // Set before the limit is tested, so a plan that is held back still tells how many products are
  // missing.
  plan.missing = static_cast<int>(missing->rows.size());
  // A confirmed run skips the limit. Holding back is no failure: the plan is returned with to_zero
  // and the write count left without the zeroing.
  if (!confirmed && !engine::zeroing_within_limit(missing->rows.size(), missing->mapped,
                                                  safety.shrink_guard_percent)) {
    plan.zeroing_held_back = true;
    return {};
  }
  plan.to_zero = plan.missing;
  plan.add_writes(kStocks, slices(missing->rows.size(), run.settings.chunk_size));
  // A recorded preview reports every zeroing; otherwise only the shown
  // ones are named.
  const std::size_t shown =
      plan.recorder != nullptr
          ? missing->rows.size()
          : std::min(
                missing->rows.size(),
                SyncPlan::kShownChanges - std::min(SyncPlan::kShownChanges, plan.changes.size()));
  // Nothing is left to name, so the catalogue query is spared. The inner min above keeps the
  // unsigned subtraction from wrapping once the list is full.
  if (shown == 0) return {};
  std::vector<std::int32_t> ids;
  for (std::size_t i = 0; i < shown; ++i) ids.push_back(missing->rows[i].product_id);
  auto named = run.catalogue_db.run(
      [&](catalogue::Conn& conn) { return catalogue::mapped_products(conn, ids); });
  if (!named) return fail(named.error());
  for (std::size_t i = 0; i < shown; ++i) {
    const catalogue::IntegrationProduct& row = missing->rows[i];
    PlannedChange change{.kind = PlannedChange::Kind::kZero,
                         .product_id = row.product_id,
                         .shop_product_id = row.platform_product_id,
                         .old_stock = row.quantity.value_or(0),
                         .new_stock = 0};
    // A row whose product is not found in the catalogue is still listed, by its ids and old stock
    // alone.
    if (const auto found = named->find(row.product_id); found != named->end()) {
      change.sku = found->second.sku;
      change.name = found->second.name;
      change.ean = found->second.ean;
    }
    plan.add_change(std::move(change));
  }
  return {};
}

}  // namespace

// The zeroing has to come last, because the room left for its named changes depends on how many
// the earlier steps have listed. The recorder is set before the first change is added.
Result<engine::SyncPlan> plan_sync(const SyncRun& run,
                                   const std::vector<engine::StandardProduct>& products,
                                   const ExclusionPatterns& exclusions,
                                   const engine::SafetyOptions& safety, bool confirmed) {
  SyncPlan plan;
  plan.recorder = run.changes;
  const ProductGroups groups = sort_products(products, run.index, run.integration_id, run.log);
  // The create phase adds to the same counter for products it finds in the shop with nothing to
  // correct.
  plan.unchanged += static_cast<int>(groups.skipped);
  plan_updates(run, groups.changed, plan);
  if (run.stop_requested()) return fail("stopped");
  if (auto planned = plan_creations(run, groups.fresh, exclusions, plan); !planned) {
    return fail(planned.error());
  }
  if (safety.zero_missing) {
    if (auto planned = plan_zeroing(run, products, safety, confirmed, plan); !planned) {
      return fail_wrap("failed to find the missing products", planned.error());
    }
  }
  return plan;
}

}  // namespace kestrova::shops::idosell
