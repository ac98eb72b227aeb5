/*
 * Brings products to the shop batch by batch: sync_group_create searches each batch by EAN,
 * corrects those found that differ, and has process_batch_create add the missing ones. Both paths
 * first send data to the shop and then store links in the catalogue, so that a link stands for a
 * product the shop has. The SyncRun passed through all functions holds the settings, the API, the
 * log and the counts, which add up across batches. Parallel vectors tie products, links and
 * results together by position, so their order must be kept.
 */
#include "shops/idosell/create_phase.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shops/idosell/corrections.h"
#include "shops/idosell/create_answer.h"
#include "shops/idosell/ean_match.h"
#include "shops/idosell/ean_search.h"
#include "shops/idosell/mapping_rows.h"
#include "shops/idosell/product_completion.h"
#include "shops/idosell/request_bodies.h"

namespace kestrova::shops::idosell {
namespace {

using engine::StandardProduct;

constexpr std::size_t kProgressEvery = 1000;

// listed_row is null for a product that has no mapping row yet; the code that stores links uses
// this to tell a first link from an update. Stock and price are the values of this run.
LinkWrite link_of(const SyncRun& run, const StandardProduct& product, std::string platform_id) {
  return LinkWrite{.integration_id = run.integration_id,
                   .product_id = product.db_product_id,
                   .listed_row = run.mapping_of(product),
                   .platform_product_id = std::move(platform_id),
                   .stock = product.stock,
                   .price = product.price};
}

// A product the shop has under its EAN and differs from, and how.
struct Found {
  // Borrowed from the list given to sync_group_create, which must outlive the batch; never null.
  const StandardProduct* product;
  std::string platform_id;
  ShopDifference difference;
};

// Products found by EAN that differ from the shop: stock, then price, then
// their links.
void correct_found(SyncRun& run, const std::vector<Found>& found) {
  run.log.writef("IdoSellAdapter.syncGroupCreate: Updating {} products found by EAN", found.size());
  std::vector<StockCorrection> stocks;
  std::vector<PriceCorrection> prices;
  for (const auto& [product, platform_id, difference] : found) {
    stocks.push_back({platform_id, static_cast<std::int32_t>(product->stock)});
    // A price of 0 or less is not sent, so the shop keeps its own price while the stock is still
    // corrected. The price list can therefore be shorter than the stock list.
    if (product->price > 0) prices.push_back({platform_id, product->price, product->vat_rate});
  }
  // sync_group_create passes at most chunk_size products, so each list it causes fits in one
  // slice. Prices are sent only after the stocks went through.
  bool corrected =
      send_in_slices<StockCorrection>(
          stocks, run.settings.chunk_size, /*stop_at_first=*/true,
          [&](std::span<const StockCorrection> slice) {
            return update_products_stock(run.api, run.settings.warehouse_id, slice);
          },
          [&](const Error& error) {
            run.log.writef("IdoSellAdapter.syncGroupCreate: Failed to update stocks: {}",
                           error.message());
          })
          .all_accepted;
  if (corrected) {
    corrected = send_in_slices<PriceCorrection>(
                    prices, run.settings.chunk_size, /*stop_at_first=*/true,
                    [&](std::span<const PriceCorrection> slice) {
                      return update_products_price(run.api, slice);
                    },
                    [&](const Error& error) {
                      run.log.writef("IdoSellAdapter.syncGroupCreate: Failed to update prices: {}",
                                     error.message());
                    })
                    .all_accepted;
  }
  // One failure in either step fails all the products found, including any whose stock was already
  // accepted. No link is stored for them, so the catalogue does not record values that may not
  // have reached the shop.
  if (!corrected) {
    for (const Found& one : found) {
      run.add_failure(*one.product, "Update by EAN failed", run.mapping_of(*one.product));
    }
    return;
  }
  std::vector<LinkWrite> links;
  for (const Found& one : found) links.push_back(link_of(run, *one.product, one.platform_id));
  const std::vector<Status> written = store_links(run.catalogue_db, links);
  int mapped = 0;
  int updated = 0;
  int failed = 0;
  // written[i], links[i] and found[i] all speak of the same product: links was filled in the order
  // of found, and store_links has to answer with one status per link in that order.
  for (std::size_t i = 0; i < written.size(); ++i) {
    const bool listed = links[i].listed_row != nullptr;
    const Found& one = found[i];
    if (written[i]) {
      // A product without a row counts as mapped, one with a row as updated. The run's totals and
      // the local counts for the log line below are raised together.
      ++(listed ? run.result.updated : run.result.mapped);
      ++(listed ? updated : mapped);
      // The shop's product differed from what is sent now; nothing of it was
      // sent by this program before unless the product has a row.
      if (const auto kind = engine::update_kind(one.difference.price, one.difference.stock)) {
        run.report(product_change(*one.product, *kind, links[i].listed_row, one.platform_id));
      }
      continue;
    }
    ++failed;
    run.add_failure(*one.product,
                    (listed ? "Failed to update product: " : "Failed to save product: ") +
                        written[i].error().message(),
                    links[i].listed_row);
  }
  run.log.writef("IdoSellAdapter.syncGroupCreate: EAN match - Mapped: {}, Updated: {}, Failed: {}",
                 mapped, updated, failed);
}

// A product sent for creation that the shop took, and whether it made it
// new or already had it.
struct Linked {
  // Kept at the same position as the product's LinkWrite, because the link itself does not say
  // whether the shop made the product new.
  const StandardProduct* product;
  bool created;
};

// Takes the products whose stock the shop refused (faults by position of
// links) off the links to store, each failed with the shop's reason.
void drop_refused(SyncRun& run, const ItemFaults& faults, std::vector<LinkWrite>& links,
                  std::vector<Linked>& linked) {
  // Closes the gaps in place: with links A, B, C and a fault at position 1, A stays, C moves to
  // position 1, and both lists are cut to 2. Both must enter with the same length and leave with
  // it, or later results would be reported for the wrong product.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < links.size(); ++i) {
    // faults may be shorter than links; a position beyond its end counts as accepted.
    if (i < faults.size() && faults[i]) {
      run.add_failure(*linked[i].product, "API item error: " + *faults[i], links[i].listed_row);
      continue;
    }
    // Without this test an element would be moved onto itself, which can leave its strings empty.
    if (kept != i) {
      links[kept] = std::move(links[i]);
      linked[kept] = linked[i];
    }
    ++kept;
  }
  links.resize(kept);
  linked.resize(kept);
}

// A batch the shop did not take: every product in it failed, counted as
// the phase always counted it.
void fail_creations(SyncRun& run, const std::vector<const StandardProduct*>& creations,
                    const std::string& message) {
  // The count rises once by the size of the batch and the loop only reports, so three products add
  // 3 to failed and give three reports.
  run.result.failed += static_cast<int>(creations.size());
  for (const StandardProduct* product : creations) {
    run.report(failed_change(*product, run.mapping_of(*product), message));
  }
}

}  // namespace

// Creates one batch, then sets attributes, images and stock, and stores the links last. An error
// is returned only when the body could not be built or no answer came; a refused status or an
// unreadable answer is recorded against each product and returns success. Products that fail one
// by one also leave the result a success, so callers must look at run.result for them.
Status process_batch_create(SyncRun& run, const std::vector<const StandardProduct*>& creations) {
  const int sent = static_cast<int>(creations.size());
  run.log.writef("IdoSellAdapter.processBatchCreate: Creating {} new products", sent);
  auto body = create_body(creations, run.settings.warehouse_id, run.settings.product_in_visible());
  if (!body) {
    fail_creations(run, creations, "Request creation failed: " + body.error().message());
    return fail(body.error());
  }
  // Uses send and not send_checked, because a refused status is handled here: it fails the
  // products but not the call.
  auto response = run.api.send("POST", "/products/products", std::move(*body));
  if (!response) {
    fail_creations(run, creations, "API request failed: " + response.error().message());
    return fail(response.error());
  }
  if (response->status < 200 || response->status > 299) {
    run.log.writef("IdoSellAdapter.processBatchCreate: API returned status {}", response->status);
    fail_creations(run, creations, fmt::format("API error {}", response->status));
    return {};
  }
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(response->body);
    // Thrown so that valid JSON of the wrong kind, such as a list, takes the same path as text
    // that does not parse.
    if (!answer.is_object()) throw std::invalid_argument("the answer is not a JSON object");
  } catch (const std::exception& error) {
    run.log.writef("IdoSellAdapter.processBatchCreate: Failed to parse response: {}", error.what());
    fail_creations(run, creations, std::string("Failed to parse response: ") + error.what());
    return {};
  }
  const std::vector<CreateOutcome> outcomes = read_create_outcomes(answer);
  const auto created_count =
      std::count_if(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.created; });
  // Refused products fall in neither count: of 5 sent, 3 made new, 1 already there and 1 refused
  // are logged as 3 created, 1 already existed, from 5 sent.
  const auto existing_count = std::count_if(
      outcomes.begin(), outcomes.end(), [](const auto& o) { return !o.created && o.id != "0"; });
  run.log.writef(
      "IdoSellAdapter.processBatchCreate: API response - {} created, {} already existed, from {} "
      "sent",
      created_count, existing_count, sent);

  std::vector<StockCorrection> stocks;
  std::vector<engine::UpdateAttributesProduct> attributes;
  std::vector<LinkWrite> links;
  std::vector<Linked> linked;
  // Outcomes are matched to products by position, as the answer follows the order sent. The second
  // bound guards against an answer with fewer outcomes than products.
  for (std::size_t i = 0; i < creations.size() && i < outcomes.size(); ++i) {
    const StandardProduct& product = *creations[i];
    const CreateOutcome& outcome = outcomes[i];
    if (outcome.id == "0") {
      // Refused with a reason: counted, and new again in the next run.
      if (outcome.fault) {
        run.add_failure(product, "API item error: " + *outcome.fault, run.mapping_of(product));
      }
      continue;
    }
    // Counted as soon as the shop reports the creation, whereas mapped waits for the link to be
    // stored, so created can end up higher than mapped.
    if (outcome.created) ++run.result.created;
    // stocks, links and linked grow together, once per product with an id, so a fault at position
    // i of the stock answer belongs to links[i] and linked[i].
    stocks.push_back({outcome.id, static_cast<std::int32_t>(product.stock)});
    // Leaves out products with nothing to add. Those from sync_group_create have an EAN, so they
    // all pass this test.
    if (!product.ean.empty() || !product.manufacturer.empty() || !product.image_urls.empty() ||
        product.width > 0 || product.height > 0 || product.depth > 0 || product.weight > 0) {
      attributes.push_back({.product_id = leading_number(outcome.id),
                            .ean = product.ean,
                            .width = product.width,
                            .height = product.height,
                            .depth = product.depth,
                            .weight = product.weight,
                            .manufacturer = product.manufacturer,
                            .image_urls = product.image_urls});
    }
    links.push_back(link_of(run, product, outcome.id));
    linked.push_back({&product, outcome.created});
  }

  // Attributes and images are extras: a failure is noted once for the whole batch, fails no
  // product and does not keep the links from being stored. Images are tried even when the
  // attributes failed.
  if (!attributes.empty()) {
    run.log.writef(
        "IdoSellAdapter.processBatchCreate: Updating attributes (EAN, dimensions, weight, "
        "manufacturer) for {} products",
        attributes.size());
    if (auto done = update_attributes(run.api, attributes, run.log); !done) {
      run.log.writef("IdoSellAdapter.processBatchCreate: Failed to update attributes: {}",
                     done.error().message());
      run.result.errors.push_back({"batch", "Attributes update failed: " + done.error().message()});
    }
    if (auto done = update_images(run.api, attributes, run.log); !done) {
      run.log.writef("IdoSellAdapter.processBatchCreate: Failed to update images: {}",
                     done.error().message());
      run.result.errors.push_back({"batch", "Images update failed: " + done.error().message()});
    }
  }
  if (!stocks.empty()) {
    run.log.writef("IdoSellAdapter.processBatchCreate: Explicitly updating stock for {} products",
                   stocks.size());
    auto done = update_products_stock(run.api, run.settings.warehouse_id, stocks);
    // Covers both kinds of trouble for the log: items refused within an answer, or a request that
    // failed as a whole. Only the first kind names products, so only then can links be dropped.
    std::optional<Error> failure = done ? refused_items(*done) : done.error();
    if (failure) {
      run.log.writef("IdoSellAdapter.processBatchCreate: Failed to update stocks: {}",
                     failure->message());
    }
    // A product whose stock the shop refused gets no link: the next run
    // finds it by EAN and sets its stock again.
    if (done) drop_refused(run, *done, links, linked);
  }
  // Runs after drop_refused, since links and linked must have their final, equal length before
  // results are matched to them by position.
  const std::vector<Status> written = store_links(run.catalogue_db, links);
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto& [product, created] = linked[i];
    if (written[i]) {
      ++run.result.mapped;
      // A product the shop already had got this run's stock and price.
      run.report(product_change(
          *product, created ? catalogue::ChangeKind::kCreated : catalogue::ChangeKind::kPriceStock,
          links[i].listed_row, links[i].platform_product_id));
      continue;
    }
    run.add_failure(*product,
                    (links[i].listed_row != nullptr ? "Failed to update product: "
                                                    : "Failed to create product: ") +
                        written[i].error().message(),
                    links[i].listed_row);
  }
  // These totals come from run.result and so cover the run so far, not just this batch.
  run.log.writef(
      "IdoSellAdapter.processBatchCreate: Completed - Created: {}, Mapped: {}, Failed: {}",
      run.result.created, run.result.mapped, run.result.failed);
  return {};
}

// Each batch is searched, corrected and created before the next one starts. A failed search ends
// the phase with an error, while a failed creation is only logged and the next batch goes on; what
// earlier batches sent stays in the shop either way. A stop request ends the loop early but still
// returns success.
Status sync_group_create(SyncRun& run, const std::vector<const StandardProduct*>& products,
                         const ExclusionPatterns& exclusions) {
  const std::size_t total = products.size();
  const std::size_t chunk = run.settings.chunk_size;
  run.log.writef(
      "IdoSellAdapter.syncGroupCreate: Starting create/search phase with {} products "
      "(addNewProducts: {})",
      total, run.settings.add_new_products);
  std::size_t searched_total = 0;
  std::size_t found_total = 0;
  std::size_t previous_end = 0;
  // chunk must be above 0, or start would never advance. With 250 products and a chunk of 100 the
  // batches end at 100, 200 and 250.
  for (std::size_t start = 0; start < total; start += chunk) {
    // Looked at only between batches, so a batch that has begun is finished, links included.
    if (run.stop_requested()) {
      run.log.writef("IdoSellAdapter.syncGroupCreate: Stop signal received after {} products",
                     previous_end);
      break;
    }
    const std::size_t end = std::min(total, start + chunk);
    previous_end = end;
    std::vector<const StandardProduct*> with_ean;
    for (std::size_t i = start; i < end; ++i) {
      if (!products[i]->ean.empty()) with_ean.push_back(products[i]);
    }
    if (const std::size_t skipped = (end - start) - with_ean.size(); skipped > 0) {
      run.log.writef(
          "IdoSellAdapter.syncGroupCreate: Skipped {} products without EAN (batch {}-{})", skipped,
          start, end);
    }
    // Also skips the progress line below, even when this was the last batch.
    if (with_ean.empty()) continue;

    std::vector<std::string> eans;
    eans.reserve(with_ean.size());
    for (const StandardProduct* product : with_ean) eans.push_back(product->ean);
    run.log.writef("IdoSellAdapter.syncGroupCreate: Searching {} EANs on IdoSell (batch {}-{})",
                   eans.size(), start, end);
    auto hits = search_by_ean(run.api, eans, run.log);
    if (!hits) {
      run.log.writef("IdoSellAdapter.syncGroupCreate: EAN search failed: {}",
                     hits.error().message());
      return fail_wrap("EAN search failed", hits.error());
    }
    run.log.writef("IdoSellAdapter.syncGroupCreate: Found {}/{} products by EAN", hits->size(),
                   eans.size());
    searched_total += eans.size();

    const EanMatch batch = match_by_ean(with_ean, *hits, run.settings.warehouse_id, run.log);
    found_total += batch.found;
    std::vector<Found> corrections;
    std::vector<const StandardProduct*> creations;
    // Sorts the batch three ways: found and marked goes to corrections, found but not marked needs
    // nothing, and not found may be created.
    for (const StandardProduct* product : with_ean) {
      const auto platform_id = batch.platform_id_by_ean.find(product->ean);
      if (platform_id != batch.platform_id_by_ean.end()) {
        if (batch.marked.contains(product->ean)) {
          // Relies on each marked EAN having a non-empty list in hits: at() throws for a missing
          // key, and front() on an empty list is undefined.
          corrections.push_back({product, platform_id->second,
                                 differs_from_shop(*product, hits->at(product->ean).front(),
                                                   run.settings.warehouse_id)});
        }
        continue;
      }
      // A product that is out of stock, or any missing one while adding is switched off, is passed
      // over without a log line or a failure.
      if (!run.settings.add_new_products || product->stock <= 0) continue;
      if (exclusions.excludes(product->name)) {
        run.log.writef("IdoSellAdapter: Skipping creation of excluded product: {}", product->name);
        continue;
      }
      creations.push_back(product);
    }
    if (!corrections.empty()) correct_found(run, corrections);
    if (!creations.empty()) {
      if (auto created = process_batch_create(run, creations); !created) {
        run.log.writef("IdoSellAdapter.syncGroupCreate: Batch create failed: {}",
                       created.error().message());
      }
    }
    // Only batch ends are tested: a chunk of 100 logs at 1000, 2000 and so on, but a chunk of 300
    // first meets a multiple of 1000 at 3000. The counts in brackets are those of the current
    // batch.
    if (end % kProgressEvery == 0 || end == total) {
      run.log.writef(
          "IdoSellAdapter.syncGroupCreate: Progress - {}/{} products processed (found: {}, need "
          "update: {}, need create: {})",
          end, total, batch.found, corrections.size(), creations.size());
    }
  }
  // Stays at 0 when no product had an EAN or the run was stopped before the first search.
  if (searched_total > 0) {
    run.log.writef(
        "IdoSellAdapter: [IdoSell] New products summary: Searched {} EANs - Found: {}, Created: {}",
        searched_total, found_total, run.result.created);
  }
  run.log.writef(
      "IdoSellAdapter.syncGroupCreate: Completed - Total EANs searched: {}, Found by EAN: {}, "
      "Created: {}",
      searched_total, found_total, run.result.created);
  return {};
}

}  // namespace kestrova::shops::idosell
