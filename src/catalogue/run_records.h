#pragma once
// A run of an integration as a record (`runs`), and what it did to each shop
// product it touched (`run_changes`). Texts are stored as written here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/time_text.h"

namespace kestrova::catalogue {

// How a run was started: "schedule", "api" or "preview".
enum class RunTrigger { kSchedule, kApi, kPreview };

// "running" until it ends; then "succeeded", "failed", "stopped", or
// "blocked" when the shrink guard ended it before the shop.
enum class RunOutcome { kRunning, kSucceeded, kFailed, kStopped, kBlocked };

// "created", "price", "stock", "price_stock", "zeroed", "failed".
enum class ChangeKind { kCreated, kPrice, kStock, kPriceStock, kZeroed, kFailed };

const char* trigger_text(RunTrigger trigger);
const char* outcome_text(RunOutcome outcome);
const char* change_kind_text(ChangeKind kind);
std::optional<RunTrigger> parse_trigger(std::string_view text);
std::optional<RunOutcome> parse_outcome(std::string_view text);
std::optional<ChangeKind> parse_change_kind(std::string_view text);

struct Run {
  std::int64_t id = 0;
  std::int32_t integration_id = 0;
  RunTrigger trigger = RunTrigger::kApi;
  RunOutcome outcome = RunOutcome::kRunning;
  std::optional<common::Timestamp> started_at{};
  std::optional<common::Timestamp> ended_at{};
  std::int64_t fetched = 0;
  std::int64_t created = 0;
  std::int64_t updated = 0;
  // The updated products by what changed: these three add up to `updated`
  // (runs recorded before they were kept have all three 0).
  std::int64_t price_updates = 0;
  std::int64_t stock_updates = 0;
  std::int64_t price_stock_updates = 0;
  std::int64_t zeroed = 0;
  std::int64_t failed = 0;
  std::int64_t requests = 0;  // requests sent to the shop
  std::string message{};      // the run's final log line
};

struct RunChange {
  std::int64_t id = 0;
  std::int64_t run_id = 0;
  std::int32_t product_id = 0;  // the catalogue's id
  std::string shop_product_id{};
  std::string name{};
  std::string sku{};
  std::string ean{};
  ChangeKind kind = ChangeKind::kPrice;
  // The values this program last sent for the product (absent: never sent),
  // and the ones this run sent.
  std::optional<double> old_price{};
  std::optional<double> new_price{};
  std::optional<std::int64_t> old_stock{};
  std::optional<std::int64_t> new_stock{};
  std::string error{};  // kFailed only
};

}  // namespace kestrova::catalogue
