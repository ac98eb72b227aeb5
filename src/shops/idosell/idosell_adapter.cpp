/*
 * Runs a product sync against the shop and offers smaller calls around it: a dry plan, an EAN
 * search, attribute and image updates and a connection check. A sync merges the settings, reads
 * the access data, sorts the products against the stored mappings, then runs the update phase, the
 * create phase and, if asked, the zero phase. The phases share one SyncRun and add their counts
 * and errors to the same result, so the summary lines are written after them. Planning prepares
 * the same inputs but hands them to the planner. Each call that needs the admin API builds its own
 * client object from the settings it was given.
 */
#include "shops/idosell/idosell_adapter.h"

#include <fmt/format.h>

#include "common/duration.h"
#include "engine/integration_log.h"
#include "engine/platform_settings.h"
#include "engine/sync_safety.h"
#include "shops/idosell/admin_api.h"
#include "shops/idosell/connection_check.h"
#include "shops/idosell/create_phase.h"
#include "shops/idosell/ean_search.h"
#include "shops/idosell/exclusion_patterns.h"
#include "shops/idosell/mapping_index.h"
#include "shops/idosell/planning.h"
#include "shops/idosell/product_completion.h"
#include "shops/idosell/settings.h"
#include "shops/idosell/sync_preview.h"
#include "shops/idosell/sync_run.h"
#include "shops/idosell/update_phase.h"
#include "shops/idosell/zero_phase.h"

namespace kestrova::shops {
namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a run cannot give a negative
// or inflated duration.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

namespace idosell {

void log_to_database(std::string_view level, std::string_view message,
                     const engine::IntegrationSyncData& data, common::ProcessLog& log) {
  if (data.integration_log == nullptr) return;
  // The error stops here: the function returns nothing, so a run goes on when its integration log
  // cannot be written.
  if (auto written = data.integration_log->write(data.integration.id, level, message); !written) {
    log.writef("IdoSellAdapter: Failed to write integration log: {}", written.error().message());
  }
}

}  // namespace idosell

// Members are initialised in the order the class declares them, client_ before check_client_. That
// is why the path may be copied for the first and moved into the second; with the declarations
// swapped, client_ would get a moved-from path. The log is kept by reference and has to outlive
// the adapter.
IdoSellAdapter::IdoSellAdapter(std::filesystem::path ca_file, common::ProcessLog& log)
    : client_(common::HttpClientOptions{.connect_timeout = kConnectTimeout, .ca_file = ca_file}),
      check_client_(
          common::HttpClientOptions{.timeout = kCheckTimeLimit, .ca_file = std::move(ca_file)}),
      log_(log) {}

engine::CheckOutcome IdoSellAdapter::check_connection(const nlohmann::json& settings) const {
  return idosell::check_connection(check_client_, settings);
}

Result<std::optional<engine::SyncResult>> IdoSellAdapter::sync_products(
    engine::IntegrationSyncData data, catalogue::Db& catalogue_db,
    const engine::StopTest& should_stop) {
  using idosell::log_to_database;
  // A reference into the by-value parameter, valid until the method returns.
  const auto& products = data.standard_products;
  const std::int32_t integration_id = data.integration.id;
  log_.writef(
      "IdoSellAdapter.SyncProducts: Called with {} standard products, {} integration products",
      products.size(), data.integration_products.size());
  const nlohmann::json settings =
      engine::merged_settings(data.platform.config, data.integration.config);
  // Comes before any request and before the first line in the integration log, so a run with
  // unusable settings leaves neither. This is the one failure returned to the caller; what goes
  // wrong later ends up in the result.
  auto access = idosell::read_access(settings);
  if (!access) return fail(access.error());
  const idosell::SyncSettings sync_settings = idosell::read_sync_settings(settings);
  const engine::SafetyOptions safety = engine::read_safety_options(settings);
  if (sync_settings.chunk_size_replaced) {
    log_.writef("IdoSellAdapter: chunkSize below 1 in config, using the default {}",
                idosell::kDefaultChunkSize);
  }
  log_.writef("IdoSellAdapter: Starting sync with warehouseId: {}, productInVisible: {}",
              sync_settings.warehouse_id, sync_settings.product_in_visible());
  // Has to stay ahead of the next statement, which moves the access data away. Only the base
  // address is logged, not the token.
  log_.writef("IdoSellAdapter: Domain cleaned, baseURL: {}", access->base_url);
  const idosell::AdminApi api(client_, std::move(*access));
  engine::SyncResult result;
  // Set up front and not cleared in this method: failed products and a failed create phase show in
  // the counts and errors instead.
  result.success = true;
  log_.write("IdoSellAdapter: Result structure initialized");
  log_.writef(
      "IdoSellAdapter: Starting product categorization for {} products (IntegrationProducts: {})",
      products.size(), data.integration_products.size());
  log_.write("IdoSellAdapter: Entering categorization loop...");

  const auto sorting_started = Clock::now();
  const idosell::MappingIndex index(data.integration_products);
  // Skipped products are only counted, while changed and fresh ones are kept as lists for the two
  // phases. A product with stock 6 whose mapping row says 5 lands in changed; one without a
  // mapping lands in fresh.
  const idosell::ProductGroups groups =
      idosell::sort_products(products, index, integration_id, log_);
  log_.writef(
      "IdoSellAdapter: Product categorization completed - Skipped (already synced): {}, Updated "
      "(price or stock changed): {}, New (to be synced): {} - Time: {}",
      groups.skipped, groups.changed.size(), groups.fresh.size(),
      common::format_duration(Clock::now() - sorting_started));
  // Started after the sorting, so the total in the closing line leaves the sorting time out.
  const auto sync_started = Clock::now();
  // The adapter prefix goes to the process log only; the integration log gets the bare message,
  // here at level "info".
  const auto both_logs = [&](const std::string& message) {
    log_.writef("IdoSellAdapter: {}", message);
    log_to_database("info", message, data, log_);
  };
  both_logs(fmt::format(
      "[IdoSell] Sync started - Skipped (already synced): {}, Updated (price or stock changed): "
      "{}, New (to be synced): {}",
      groups.skipped, groups.changed.size(), groups.fresh.size()));
  // The duration is fixed text, since skipped products have no phase of their own to time.
  both_logs(
      fmt::format("[IdoSell] Skipped (already synced): {} products (0.0 seconds)", groups.skipped));

  // Only the create phase takes these patterns, so a product that is already mapped keeps being
  // updated even if its name matches one.
  const auto exclusions =
      idosell::ExclusionPatterns::compile(sync_settings.exclude_name_patterns, log_);
  // The phases write their counts into result through this object, and the summary lines below
  // read them from there. The objects named here therefore have to live as long as the run does.
  idosell::SyncRun run{.api = api,
                       .log = log_,
                       .catalogue_db = catalogue_db,
                       .integration_id = integration_id,
                       .settings = sync_settings,
                       .mappings = data.integration_products,
                       .index = index,
                       .should_stop = should_stop,
                       .result = result,
                       .changes = data.run_changes};

  if (!groups.changed.empty()) {
    log_.writef("IdoSellAdapter: PHASE 1/2 - Processing {} products for UPDATE",
                groups.changed.size());
    const auto phase_started = Clock::now();
    idosell::sync_group_update(run, groups.changed);
    both_logs(fmt::format(
        "[IdoSell] Updated (price or stock changed): {} products ({:.1f} seconds) - {} mapped, {} "
        "failed",
        groups.changed.size(), seconds_since(phase_started), result.updated, result.failed));
  } else {
    log_.write("IdoSellAdapter: PHASE 1/2 - No products need update");
  }

  if (!groups.fresh.empty()) {
    log_.writef("IdoSellAdapter: PHASE 2/2 - Processing {} products for CREATE",
                groups.fresh.size());
    const auto phase_started = Clock::now();
    // A failed create phase does not end the run. It becomes one error under the id
    // "batch_create", without raising the failed count here, and the zero phase and the closing
    // summary still follow.
    if (auto created = idosell::sync_group_create(run, groups.fresh, exclusions); !created) {
      log_.writef("IdoSellAdapter: GROUP C processing failed: {}", created.error().message());
      result.errors.push_back(
          {"batch_create", "Create processing failed: " + created.error().message()});
    }
    // The counts are running totals of the whole run, so failures from the update phase are
    // included in this line.
    both_logs(fmt::format(
        "[IdoSell] New (to be synced): {} products ({:.1f} seconds) - {} created, {} mapped, {} "
        "failed",
        groups.fresh.size(), seconds_since(phase_started), result.created, result.mapped,
        result.failed));
  } else {
    log_.write("IdoSellAdapter: PHASE 2/2 - No products need create");
  }

  // Works from the full product list, because the groups hold no more than a number for the
  // skipped products. The callback passes the level through, unlike both_logs, so this phase can
  // log at levels other than "info".
  if (safety.zero_missing) {
    idosell::zero_missing_products(run, products, safety, data.shrink_confirmed,
                                   [&](std::string_view level, const std::string& message) {
                                     log_.writef("IdoSellAdapter: {}", message);
                                     log_to_database(level, message, data, log_);
                                   });
  }

  both_logs(fmt::format(
      "[IdoSell] Sync completed ({:.1f} seconds): {} created, {} updated, {} mapped, {} failed",
      seconds_since(sync_started), result.created, result.updated, result.mapped, result.failed));
  log_.writef(
      "IdoSellAdapter.SyncProducts: Sync completed - Created: {}, Updated: {}, Mapped: {}, Failed: "
      "{}",
      result.created, result.updated, result.mapped, result.failed);
  // The shop bills API requests: the owner sees what a run cost.
  log_.writef("IdoSell sync of integration {}: {} requests", integration_id, api.requests_sent());
  // Read after the last phase so that the requests of all phases are counted.
  result.requests = static_cast<std::int64_t>(api.requests_sent());
  return result;
}

Result<engine::SyncPlan> IdoSellAdapter::plan_sync(const engine::IntegrationSyncData& data,
                                                   catalogue::Db& catalogue_db,
                                                   const engine::StopTest& should_stop) {
  // Merged and read the same way as in sync_products, so that a plan rests on the same options as
  // the run it predicts.
  const nlohmann::json settings =
      engine::merged_settings(data.platform.config, data.integration.config);
  auto access = idosell::read_access(settings);
  if (!access) return fail(access.error());
  const idosell::SyncSettings sync_settings = idosell::read_sync_settings(settings);
  const idosell::AdminApi api(client_, std::move(*access));
  log_.writef("IdoSellAdapter.PlanSync: Planning {} products, {} integration products",
              data.standard_products.size(), data.integration_products.size());
  // Nothing of the run's result is used; the plan is the answer.
  engine::SyncResult unused;
  const idosell::MappingIndex index(data.integration_products);
  const idosell::SyncRun run{.api = api,
                             .log = log_,
                             .catalogue_db = catalogue_db,
                             .integration_id = data.integration.id,
                             .settings = sync_settings,
                             .mappings = data.integration_products,
                             .index = index,
                             .should_stop = should_stop,
                             .result = unused,
                             .changes = data.run_changes};
  const auto exclusions =
      idosell::ExclusionPatterns::compile(sync_settings.exclude_name_patterns, log_);
  // Calls the free function in the idosell namespace, not this method. The patterns and safety
  // options go in together because one call covers what a run does in separate phases.
  auto plan = idosell::plan_sync(run, data.standard_products, exclusions,
                                 engine::read_safety_options(settings), data.shrink_confirmed);
  // The searches are reads; the plan itself sends nothing else.
  log_.writef("IdoSell plan of integration {}: {} read requests", data.integration.id,
              api.requests_sent());
  // The request count can be set only on a plan that exists; a failure is returned unchanged.
  if (plan) plan->requests = static_cast<std::int64_t>(api.requests_sent());
  return plan;
}

Result<std::map<std::string, std::vector<engine::SearchResult>>>
IdoSellAdapter::search_products_by_ean(const nlohmann::json& settings,
                                       const std::vector<std::string>& eans) {
  // The settings are used as handed in: unlike the sync, this method merges nothing, so domain and
  // token must already be in them.
  auto access = idosell::read_access(settings);
  if (!access) return fail(access.error());
  const idosell::AdminApi api(client_, std::move(*access));
  return idosell::search_by_ean(api, eans, log_);
}

Status IdoSellAdapter::update_products_attributes(
    const nlohmann::json& settings, const std::vector<engine::UpdateAttributesProduct>& products) {
  auto access = idosell::read_access(settings);
  if (!access) return fail(access.error());
  const idosell::AdminApi api(client_, std::move(*access));
  return idosell::update_attributes(api, products, log_);
}

// Not an override of the engine's adapter interface, so it can be called only through this class.
Status IdoSellAdapter::update_products_images(
    const nlohmann::json& settings, const std::vector<engine::UpdateAttributesProduct>& products) {
  auto access = idosell::read_access(settings);
  if (!access) return fail(access.error());
  const idosell::AdminApi api(client_, std::move(*access));
  return idosell::update_images(api, products, log_);
}

}  // namespace kestrova::shops
