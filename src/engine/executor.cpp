#include "engine/executor.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "catalogue/fetch_counts.h"
#include "catalogue/mappings.h"
#include "catalogue/record_ops.h"
#include "catalogue/run_list.h"
#include "catalogue/run_store.h"
#include "common/time_text.h"
#include "common/value_text.h"
#include "engine/contracts.h"
#include "engine/platform_settings.h"
#include "engine/price_rules.h"
#include "engine/sync_safety.h"

namespace kestrova::engine {

using nlohmann::json;

struct Executor::RunResult {
  std::string level;
  std::string message;
  std::optional<json> details;  // the `error` column of the final line
  // Recorded on the run's row; when absent, "failed" for level "error" and
  // "succeeded" otherwise.
  std::optional<catalogue::RunOutcome> outcome{};

  // The run ended by a stop request, keeping what it did so far.
  static RunResult stopped(std::optional<json> details = std::nullopt) {
    return {"warn", "Integration execution cancelled", std::move(details),
            catalogue::RunOutcome::kStopped};
  }

  catalogue::RunOutcome run_outcome() const {
    if (outcome) return *outcome;
    return level == "error" ? catalogue::RunOutcome::kFailed : catalogue::RunOutcome::kSucceeded;
  }
};

namespace {

constexpr std::array<const char*, 3> kRunEntryNames = {"catalogue_db", "wholesaler_id",
                                                       "is_stopped"};

// An adapter that throws fails its call like any other error, instead of
// ending the run's thread with the integration left "running".
template <typename Fn>
auto call_adapter(Fn&& fn) -> std::invoke_result_t<Fn&> {
  try {
    return fn();
  } catch (const std::exception& e) {
    return fail(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    return fail("unexpected failure");
  }
}

// A settings column as a JSON object; JSON null reads as an empty object.
Result<json> parse_settings_object(const std::optional<std::string>& text) {
  if (!text || text->empty()) return fail("unexpected end of JSON input");
  json parsed;
  try {
    parsed = json::parse(*text);
  } catch (const json::parse_error& error) {
    std::string_view message = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (const auto tag_end = message.find("] ");
        message.starts_with('[') && tag_end != std::string_view::npos) {
      message.remove_prefix(tag_end + 2);
    }
    return fail(std::string(message));
  }
  if (parsed.is_null()) return json::object();
  if (!parsed.is_object()) {
    return fail(fmt::format("cannot unmarshal {} into a settings object", parsed.type_name()));
  }
  return parsed;
}

// Replaces every price by the tier price and returns how many changed. A
// changed net price also moves the gross price, or shops that prefer the
// source's gross price would ignore the tier. The rules are read once per
// run; a list or a rule the run cannot use is named in the process log.
// Products whose tier price is not finite keep their price; one
// process-log line counts them.
int apply_price_tier(const catalogue::PriceTier& tier, std::vector<StandardProduct>& products,
                     common::ProcessLog& log) {
  const auto read = PriceRules::read(tier.tiers.value_or(""));
  const PriceRules* rules = read ? &*read : nullptr;
  if (const std::string fault = rules ? rules->list_fault() : "not JSON: " + read.error().text;
      !fault.empty()) {
    log.writef("⚠️ Executor: Price tier '{}' cannot be read ({}); prices stay as fetched",
               tier.name, fault);
  } else {
    for (std::size_t index = 0; index < rules->elements().size(); ++index) {
      if (const auto& rule = rules->elements()[index].rule; !rule) {
        log.writef("⚠️ Executor: Price tier '{}' rule at index {} is ignored: {}", tier.name,
                   index, rule.error());
      }
    }
  }
  int changed = 0;
  int non_finite = 0;
  const StandardProduct* first_non_finite = nullptr;
  for (StandardProduct& product : products) {
    const TierPrice tiered =
        rules ? rules->price(product.price) : TierPrice{.price = product.price};
    if (tiered.non_finite && non_finite++ == 0) first_non_finite = &product;
    if (tiered.price == product.price) continue;  // NaN never compares equal: counted as a change
    product.price = tiered.price;
    product.price_gross = product.vat_rate > 0 ? (product.vat_rate / 100 + 1) * tiered.price : 0;
    ++changed;
  }
  if (first_non_finite != nullptr) {
    log.writef(
        "⚠️ Executor: Price tier '{}' gives no finite price for {} products (first: {}); "
        "they keep their base price",
        tier.name, non_finite, first_non_finite->wholesaler_product_id);
  }
  return changed;
}

json summary(const SyncResult& result, json errors) {
  return json{{"created", result.created},
              {"updated", result.updated},
              {"mapped", result.mapped},
              {"failed", result.failed},
              {"errors", std::move(errors)}};
}

json error_details(const Error& error) { return json{{"error", error.message()}}; }

// The report's counts on the record.
void count_changes(catalogue::Run& record, const ChangeCounts& counts) {
  record.created = counts.created;
  record.updated = counts.updated();
  record.price_updates = counts.price;
  record.stock_updates = counts.stock;
  record.price_stock_updates = counts.price_stock;
  record.zeroed = counts.zeroed;
  record.failed = counts.failed;
}

}  // namespace

void Executor::log_line(IntegrationLog* run_log, std::int32_t integration_id,
                        std::string_view message, std::string_view failure_prefix) {
  if (run_log == nullptr) return;
  if (auto logged = run_log->write(integration_id, "info", message); !logged) {
    log_.writef("{}: {}", failure_prefix, logged.error().message());
  }
}

catalogue::Run Executor::start_record(std::int32_t integration_id, catalogue::RunTrigger trigger) {
  catalogue::Run record{
      .integration_id = integration_id, .trigger = trigger, .started_at = common::now_local()};
  auto id = db_.run([&](catalogue::Conn& conn) { return catalogue::insert_run(conn, record); });
  if (id) {
    record.id = *id;
  } else {
    log_.writef("Executor: Run of integration ID {} goes on unrecorded: {}", integration_id,
                id.error().message());
  }
  return record;
}

void Executor::end_record(const catalogue::Run& record) {
  if (record.id != 0) {
    if (auto finished =
            db_.run([&](catalogue::Conn& conn) { return catalogue::finish_run(conn, record); });
        !finished) {
      log_.writef("Executor: Run {} of integration ID {}: {}", record.id, record.integration_id,
                  finished.error().message());
    }
    if (auto pruned = db_.run([&](catalogue::Conn& conn) {
          return catalogue::prune_runs(conn, record.integration_id);
        });
        !pruned) {
      log_.writef("Executor: Integration ID {}: {}", record.integration_id,
                  pruned.error().message());
    }
  }
  if (record.trigger == catalogue::RunTrigger::kPreview || !on_run_ended_) return;
  // The run is over whatever the hook does: a throw must not end it a
  // second time as an unexpected failure.
  try {
    on_run_ended_(record);
  } catch (const std::exception& e) {
    log_.writef("Executor: Run-ended hook failed for integration ID {}: {}", record.integration_id,
                e.what());
  } catch (...) {
    log_.writef("Executor: Run-ended hook failed for integration ID {}", record.integration_id);
  }
}

// What the run has read and fetched before the price tier.
struct Executor::Fetched {
  catalogue::Wholesaler wholesaler;
  catalogue::Platform platform;
  std::vector<StandardProduct> products;
};

// Everything the shop adapter is handed, and the adapter.
struct Executor::Staged {
  std::shared_ptr<PlatformAdapter> shop;
  IntegrationSyncData data;
};

Status Executor::execute(RunClaim run, RunOptions options) {
  // What throws past the adapter calls (which catch their own) must still end
  // the run: a row left "running" refuses every later run until a restart.
  std::optional<catalogue::Run> record;
  try {
    return execute_claimed(run, options, record);
  } catch (const std::exception& e) {
    return end_after_unexpected_failure(run, e.what(), record);
  } catch (...) {
    return end_after_unexpected_failure(run, "unknown exception", record);
  }
}

Status Executor::end_after_unexpected_failure(RunClaim& run, std::string_view what,
                                              std::optional<catalogue::Run>& record) {
  const std::int32_t integration_id = run.integration_id();
  const std::string message = fmt::format("unexpected failure: {}", what);
  constexpr char kFinalLine[] = "Integration execution failed";
  log_.writef("Executor: Integration ID {} ended by an {}", integration_id, message);
  try {
    run.release();
    IntegrationLog run_log = integration_log_.for_run(record ? record->id : 0);
    if (auto logged = run_log.write(integration_id, "error", kFinalLine,
                                    std::chrono::nanoseconds(0), json{{"error", message}});
        !logged) {
      log_.writef("Failed to log integration result: {}", logged.error().message());
    }
    if (record) {
      // The report's sink wrote its rows as the failure unwound the run.
      if (auto counted = db_.run([&](catalogue::Conn& conn) {
            return catalogue::count_changes_by_kind(conn, record->id);
          })) {
        catalogue::set_change_counts(*record, *counted);
      }
      record->outcome = catalogue::RunOutcome::kFailed;
      record->message = kFinalLine;
      record->ended_at = common::now_local();
      end_record(*record);
    }
  } catch (...) {
    // Nothing more can be recorded; the process goes on.
  }
  return fail(message);
}

std::optional<catalogue::PriceTier> Executor::read_tier(const catalogue::Integration& integration) {
  std::optional<catalogue::PriceTier> tier;
  if (integration.price_tier_id && *integration.price_tier_id > 0) {
    const std::int32_t tier_id = *integration.price_tier_id;
    auto found = catalogue::get<catalogue::PriceTier>(db_, tier_id);
    if (found) {
      log_.writef("Executor: Price tier loaded - ID: {}, Name: {}", found->id, found->name);
      tier = std::move(*found);
    } else if (!found.error().is(ErrorKind::kNotFound)) {
      log_.writef("Executor: Failed to fetch price tier {}: {}", tier_id, found.error().message());
    }
  } else {
    log_.write("Executor: No price tier specified for this integration");
  }
  return tier;
}

Status Executor::execute_claimed(RunClaim& run, const RunOptions& options,
                                 std::optional<catalogue::Run>& record) {
  const std::int32_t integration_id = run.integration_id();
  log_.writef("Executor: Starting execution of integration ID: {}", integration_id);
  const auto started = std::chrono::steady_clock::now();

  log_.writef("Executor: Fetching integration ID: {} from database", integration_id);
  auto integration = catalogue::get<catalogue::Integration>(db_, integration_id);
  if (!integration) {
    // Nothing of the run has happened: the claim is given back at once.
    run.release();
    if (integration.error().is(ErrorKind::kNotFound)) {
      log_.writef("Executor: Integration ID: {} not found", integration_id);
      return {};
    }
    log_.writef("Executor: Failed to fetch integration ID: {} - {}", integration_id,
                integration.error().message());
    return fail(integration.error());
  }
  log_.writef("Executor: Integration fetched - ID: {}, Name: {}", integration->id,
              integration->name);

  record = start_record(integration_id, options.trigger);
  IntegrationLog run_log = integration_log_.for_run(record->id);
  RunChangeSink changes(db_, record->id, log_);
  const auto tier = read_tier(*integration);
  const RunResult result = sync(*integration, tier, run.stop_test(), options,
                                RunWriters{.log = &run_log, .changes = changes}, *record);

  log_.writef("Executor: Sync result - Level: {}, Message: {}, Error: {}", result.level,
              result.message, common::format_value(result.details.value_or(json::object())));

  std::optional<common::Timestamp> synced_at;
  if (result.level == "success") {
    synced_at = common::now_local();
    log_.writef("Executor: Marking integration ID {} as successfully synced at {}", integration_id,
                common::format_zoned_time(synced_at->instant, common::local_zone()));
  }
  run.finish(synced_at);

  const auto duration = std::chrono::steady_clock::now() - started;
  if (auto logged = run_log.write(integration_id, result.level, result.message,
                                  std::chrono::duration_cast<std::chrono::nanoseconds>(duration),
                                  result.details);
      !logged) {
    log_.writef("Failed to log integration result: {}", logged.error().message());
  }
  changes.flush();
  count_changes(*record, changes.counts());
  record->outcome = result.run_outcome();
  record->message = result.message;
  record->ended_at = common::now_local();
  end_record(*record);
  return {};
}

std::variant<Executor::Fetched, Executor::RunResult> Executor::fetch(
    const catalogue::Integration& integration, const StopTest& stop_test, IntegrationLog* run_log) {
  const std::int32_t id = integration.id;
  const RunResult cancelled = RunResult::stopped();

  log_.writef("Executor: Starting sync for integration ID: {}", id);
  log_line(run_log, id, "Integration sync started", "Failed to log sync start");

  if (stop_test()) return cancelled;

  auto wholesaler = catalogue::get<catalogue::Wholesaler>(db_, integration.wholesaler_id);
  if (!wholesaler)
    return RunResult{"error", "Failed to fetch wholesaler", error_details(wholesaler.error())};
  auto platform = catalogue::get<catalogue::Platform>(db_, integration.platform_id);
  if (!platform)
    return RunResult{"error", "Failed to fetch platform", error_details(platform.error())};
  log_.writef("Executor: Integration {} - Wholesaler: {} (ID: {}), Platform: {} (ID: {})", id,
              wholesaler->name, wholesaler->id, platform->name, platform->id);
  if (auto scoped = check_credential_scope(platform->config, integration.config); !scoped) {
    log_.writef("Executor: Integration {} refused: {}", id, scoped.error().message());
    return RunResult{
        "error",
        "Integration config points the platform at another address without its own credential",
        error_details(scoped.error())};
  }

  auto source = wholesalers_.find(wholesaler->type);
  if (!source)
    return RunResult{"error", "Failed to get wholesaler adapter", error_details(source.error())};
  auto config = parse_settings_object(wholesaler->config);
  if (!config) {
    return RunResult{"error", "Failed to parse wholesaler config", error_details(config.error())};
  }

  if (stop_test()) return cancelled;

  FetchSettings settings;
  settings.config = std::move(*config);
  for (const char* name : kRunEntryNames) settings.config.erase(name);
  settings.catalogue_db = &db_;
  settings.wholesaler_id = wholesaler->id;
  settings.is_stopped = stop_test;

  log_.writef("Fetching products from wholesaler: {}", wholesaler->type);
  auto products = call_adapter([&] { return (*source)->fetch_products(settings); });
  // A stop may cut the fetch short (a download is abandoned at once); the run
  // then ends as stopped, not as a failed fetch.
  if (!products && stop_test()) {
    log_.writef("Executor: Fetch from wholesaler ended by the stop request: {}",
                products.error().message());
    return cancelled;
  }
  if (!products) {
    log_.writef("ERROR: Failed to fetch products from wholesaler: {}", products.error().message());
    return RunResult{
        "error", "Failed to fetch products from wholesaler",
        json{{"error", products.error().message()}, {"wholesaler_type", wholesaler->type}}};
  }
  log_.writef("Fetched {} products from wholesaler", products->size());
  log_line(
      run_log, id,
      fmt::format("Fetched {} products from wholesaler {}", products->size(), wholesaler->name),
      "Failed to log fetched products");
  return Fetched{.wholesaler = std::move(*wholesaler),
                 .platform = std::move(*platform),
                 .products = std::move(*products)};
}

std::variant<Executor::Staged, Executor::RunResult> Executor::stage(
    const catalogue::Integration& integration, const std::optional<catalogue::PriceTier>& tier,
    Fetched fetched, const StopTest& stop_test, RunWriters writers) {
  const std::int32_t id = integration.id;
  const RunResult cancelled = RunResult::stopped();
  std::vector<StandardProduct>& products = fetched.products;
  if (tier) {
    log_.writef("Executor: Applying price tier '{}' to {} products", tier->name, products.size());
    const int changed = apply_price_tier(*tier, products, log_);
    log_line(writers.log, id,
             fmt::format("Price tier applied: {} - {} products had prices recalculated", tier->name,
                         changed),
             "Failed to log price tier application");
    log_.writef("Executor: Price tier '{}' applied - {} products price modified", tier->name,
                changed);
  } else {
    log_.write("Executor: No price tier to apply, using original prices");
    log_line(writers.log, id, "No price tier specified - using original prices from wholesaler",
             "Failed to log price tier info");
  }

  if (stop_test()) return cancelled;

  auto mappings =
      db_.run([&](catalogue::Conn& conn) { return catalogue::priced_mappings(conn, id); });
  if (!mappings) {
    log_.writef("Failed to fetch existing integration products: {}", mappings.error().message());
    mappings = std::vector<catalogue::IntegrationProduct>{};
  }
  log_.writef("Executor: Loaded {} existing integration products", mappings->size());

  if (stop_test()) return cancelled;

  auto shop = platforms_.find(fetched.platform.type);
  if (!shop)
    return RunResult{"error", "Failed to get platform adapter", error_details(shop.error())};

  log_.writef("Executor: Syncing {} products to platform", products.size());
  return Staged{.shop = std::move(*shop),
                .data = IntegrationSyncData{
                    .integration = integration,
                    .price_tier = tier,
                    .wholesaler = std::move(fetched.wholesaler),
                    .platform = std::move(fetched.platform),
                    .standard_products = std::move(products),
                    .integration_products = std::move(*mappings),
                    .integration_log = writers.log,
                    .run_changes = &writers.changes,
                }};
}

std::optional<std::int64_t> Executor::last_fetch_count(std::int32_t integration_id) {
  auto count = db_.run(
      [&](catalogue::Conn& conn) { return catalogue::last_fetch_count(conn, integration_id); });
  if (!count) {
    log_.writef("Executor: Shrink guard cannot compare for integration {}: {}", integration_id,
                count.error().message());
    return std::nullopt;
  }
  return *count;
}

Executor::RunResult Executor::sync(const catalogue::Integration& integration,
                                   const std::optional<catalogue::PriceTier>& tier,
                                   const StopTest& stop_test, const RunOptions& options,
                                   RunWriters writers, catalogue::Run& record) {
  const std::int32_t id = integration.id;

  auto fetched = fetch(integration, stop_test, writers.log);
  if (auto* ended = std::get_if<RunResult>(&fetched)) return std::move(*ended);
  Fetched& got = std::get<Fetched>(fetched);

  // The shrink guard: a fetch that collapsed (a cut or wrong feed) must not
  // reach the shop unless the owner says so.
  const auto fetched_count = static_cast<std::int64_t>(got.products.size());
  record.fetched = fetched_count;
  const SafetyOptions safety =
      read_safety_options(merged_settings(got.platform.config, integration.config));
  if (safety.guard_on()) {
    const std::optional<std::int64_t> previous = last_fetch_count(id);
    if (previous && fetch_shrank_too_far(fetched_count, *previous, safety.shrink_guard_percent)) {
      if (!options.confirm_shrink) {
        const std::string message =
            shrink_blocked_message(fetched_count, *previous, safety.shrink_guard_percent, id);
        log_.writef("Executor: {}", message);
        return {"error", message,
                json{{"fetched", fetched_count},
                     {"previous_fetched", *previous},
                     {"shrink_guard_percent", safety.shrink_guard_percent}},
                catalogue::RunOutcome::kBlocked};
      }
      const std::string message = shrink_confirmed_message(fetched_count, *previous);
      log_.writef("Executor: {}", message);
      log_line(writers.log, id, message, "Failed to log the shrink guard");
    }
  }

  auto staged = stage(integration, tier, std::move(got), stop_test, writers);
  if (auto* ended = std::get_if<RunResult>(&staged)) return std::move(*ended);
  Staged& ready = std::get<Staged>(staged);
  ready.data.shrink_confirmed = options.confirm_shrink;
  const catalogue::Platform platform = ready.data.platform;

  auto synced = call_adapter(
      [&] { return ready.shop->sync_products(std::move(ready.data), db_, stop_test); });
  // A shop stopped between its batches returns what it did so far: the run
  // is still a stopped one, never a success, and keeps the counts it has.
  const bool stopped = stop_test();
  if (synced && *synced) record.requests = (*synced)->requests;
  if (!synced && stopped) {
    return RunResult::stopped(
        json{{"error", synced.error().message()}, {"platform_type", platform.type}});
  }
  if (!synced) {
    log_.writef("Executor: SyncProducts failed: {}", synced.error().message());
    return {"error", "Failed to sync products on platform",
            json{{"error", synced.error().message()}, {"platform_type", platform.type}}};
  }
  // The fetch reached the shop whole: the next run compares with it.
  if (!stopped) {
    if (auto recorded = db_.run([&](catalogue::Conn& conn) {
          return catalogue::record_fetch_count(conn, id, fetched_count);
        });
        !recorded) {
      log_.writef("Executor: {}", recorded.error().message());
    }
  }

  const std::string& label = platform.name.empty() ? platform.type : platform.name;
  if (!*synced) {
    if (stopped) return RunResult::stopped(summary(SyncResult{}, json::array()));
    return {"warn", fmt::format("[{}] No products processed", label),
            summary(SyncResult{}, json::array())};
  }
  const SyncResult& outcome = **synced;
  json errors = json::array();
  if (outcome.failed >= 1) {
    log_.writef("Executor: Sync failed with {} errors", outcome.failed);
    for (const SyncError& error : outcome.errors) {
      log_.writef("  ❌ [{}] {}", error.wholesaler_product_id, error.message);
      errors.push_back(
          json{{"wholesaler_product_id", error.wholesaler_product_id}, {"message", error.message}});
    }
  }
  json details = summary(outcome, std::move(errors));
  if (stopped) return RunResult::stopped(std::move(details));
  if (outcome.failed > 0) {
    return {"error",
            fmt::format("[{}] Sync completed with errors: {} created, {} updated, {} failed", label,
                        outcome.created, outcome.updated, outcome.failed),
            std::move(details)};
  }
  if (outcome.created != 0 || outcome.updated != 0 || outcome.mapped != 0) {
    return {"success",
            fmt::format("[{}] Sync completed: {} created, {} updated, {} mapped", label,
                        outcome.created, outcome.updated, outcome.mapped),
            std::move(details)};
  }
  return {"warn", fmt::format("[{}] No products processed", label), std::move(details)};
}

Result<SyncPreview> Executor::preview(RunClaim run) {
  const std::int32_t id = run.integration_id();
  // The claim goes back as it came when `run` goes, whatever way the
  // preview ends.
  log_.writef("Executor: Starting preview of integration ID: {}", id);
  auto integration = catalogue::get<catalogue::Integration>(db_, id);
  if (!integration) return fail(integration.error());

  catalogue::Run record = start_record(id, catalogue::RunTrigger::kPreview);
  RunChangeSink changes(db_, record.id, log_);
  const StopTest stop_test = run.stop_test();
  Result<SyncPreview> preview = [&]() -> Result<SyncPreview> {
    try {
      return preview_claimed(*integration, stop_test, changes, record);
    } catch (const std::exception& e) {
      return fail(fmt::format("unexpected failure: {}", e.what()));
    } catch (...) {
      return fail("unexpected failure");
    }
  }();
  changes.flush();
  count_changes(record, changes.counts());
  if (preview) {
    preview->plan.recorder = nullptr;
    record.outcome = preview->shrink_guard_stops ? catalogue::RunOutcome::kBlocked
                                                 : catalogue::RunOutcome::kSucceeded;
    record.requests = preview->plan.requests;
    record.message = fmt::format("Preview: {} products fetched, {} write requests",
                                 preview->fetched, preview->plan.write_request_total());
  } else {
    record.outcome = stop_test() ? catalogue::RunOutcome::kStopped : catalogue::RunOutcome::kFailed;
    record.message = preview.error().message();
  }
  record.ended_at = common::now_local();
  end_record(record);
  return preview;
}

Result<SyncPreview> Executor::preview_claimed(const catalogue::Integration& integration,
                                              const StopTest& stop_test, RunChangeSink& changes,
                                              catalogue::Run& record) {
  const std::int32_t id = integration.id;
  const auto ended = [&](const RunResult& result) -> Error {
    if (result.details) {
      const auto cause = result.details->find("error");
      if (cause != result.details->end() && cause->is_string()) {
        return Error(fmt::format("{}: {}", result.message, cause->get<std::string>()));
      }
    }
    return Error(result.message);
  };

  const auto tier = read_tier(integration);
  auto fetched = call_adapter([&]() -> Result<std::variant<Fetched, RunResult>> {
    return fetch(integration, stop_test, /*run_log=*/nullptr);
  });
  if (!fetched) return fail(fetched.error());
  if (auto* stopped = std::get_if<RunResult>(&*fetched)) return fail(ended(*stopped));
  Fetched& got = std::get<Fetched>(*fetched);

  SyncPreview preview;
  preview.fetched = static_cast<std::int64_t>(got.products.size());
  record.fetched = preview.fetched;
  const SafetyOptions safety =
      read_safety_options(merged_settings(got.platform.config, integration.config));
  if (safety.guard_on()) {
    preview.shrink_guard_percent = safety.shrink_guard_percent;
    preview.previous_fetched = last_fetch_count(id);
    preview.shrink_guard_stops =
        preview.previous_fetched && fetch_shrank_too_far(preview.fetched, *preview.previous_fetched,
                                                         safety.shrink_guard_percent);
  }

  auto staged = stage(integration, tier, std::move(got), stop_test,
                      RunWriters{.log = nullptr, .changes = changes});
  if (auto* stopped = std::get_if<RunResult>(&staged)) return fail(ended(*stopped));
  Staged& ready = std::get<Staged>(staged);
  auto plan = call_adapter([&] { return ready.shop->plan_sync(ready.data, db_, stop_test); });
  if (stop_test()) return fail("Preview cancelled");
  if (!plan) return fail_wrap("Failed to plan the shop sync", plan.error());
  preview.plan = std::move(*plan);
  log_.writef("Executor: Preview of integration ID: {} - {} products fetched, {} write requests",
              id, preview.fetched, preview.plan.write_request_total());
  return preview;
}

Status Executor::forced_fetch(std::int32_t wholesaler_id) {
  log_.writef("Executor: Starting force fetch for wholesaler ID: {}", wholesaler_id);
  auto wholesaler = catalogue::get<catalogue::Wholesaler>(db_, wholesaler_id);
  if (!wholesaler) return fail_wrap("wholesaler not found", wholesaler.error());
  auto adapter = wholesalers_.find(wholesaler->type);
  if (!adapter) return fail_wrap("adapter not found", adapter.error());
  auto* source = dynamic_cast<ForcedFetchSource*>(adapter->get());
  if (source == nullptr) {
    return fail(fmt::format("force sync not supported for wholesaler type: {}", wholesaler->type));
  }
  auto config = parse_settings_object(wholesaler->config);
  if (!config) return fail_wrap("failed to parse wholesaler config", config.error());

  ForcedFetchSource::Request request;
  if (auto token = config->find("token"); token != config->end() && token->is_string()) {
    request.token = token->get<std::string>();
  }
  request.catalogue_db = &db_;
  request.wholesaler_id = wholesaler->id;
  request.is_stopped = [] { return false; };
  // The products are staged as they are read; the list itself is not needed.
  auto fetched = call_adapter([&] { return source->forced_fetch(request); });
  if (!fetched) return fail(fetched.error());
  return {};
}

}  // namespace kestrova::engine
