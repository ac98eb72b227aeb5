#pragma once
// The safety options of an integration and their rules, shared by the run
// and the shop adapters:
// - `zeroMissing`: shop products this integration sent before whose
//   catalogue product the source no longer returns get stock 0;
// - `shrinkGuardPercent`: a fetch that fell by more than this share of the
//   last accepted one (or came back empty after a fetch with products) ends
//   the run before any shop request, and no run zeroes more than this share
//   of its shop products, unless the run was confirmed. 0 turns both off.
// Both are read from the merged settings (platform_settings.h), like the
// other integration options; without them a run behaves as before.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/standard_product.h"

namespace kestrova::engine {

inline constexpr double kDefaultShrinkGuardPercent = 50;

struct SafetyOptions {
  bool zero_missing = false;
  double shrink_guard_percent = kDefaultShrinkGuardPercent;

  bool guard_on() const { return shrink_guard_percent > 0; }
};

// `zeroMissing`: true, or the texts "true", "1" and "yes"; anything else is
// false. `shrinkGuardPercent`: a number of 0 or more; anything else (absent,
// negative, not a number) reads as the default.
SafetyOptions read_safety_options(const nlohmann::json& settings);

// True when the guard stops a run: it is on, an earlier count is known and
// above 0, and the fetch returned nothing or fell by more than the percent.
bool fetch_shrank_too_far(std::int64_t fetched, std::int64_t previous, double percent);

// The final run-log line of a run the guard stopped: both counts and the two
// ways on.
std::string shrink_blocked_message(std::int64_t fetched, std::int64_t previous, double percent,
                                   std::int32_t integration_id);

// The run-log line of a confirmed run that the guard would have stopped.
std::string shrink_confirmed_message(std::int64_t fetched, std::int64_t previous);

// True when zeroing `to_zero` of `mapped` shop products keeps within the
// percent (always, with the guard off).
bool zeroing_within_limit(std::size_t to_zero, std::size_t mapped, double percent);

// The run-log summary of the zeroing, after the shop's label ("[IdoSell]").
std::string zeroed_message(std::string_view label, std::size_t zeroed);

// The run-log warning when the limit held the zeroing back.
std::string zeroing_held_back_message(std::string_view label, std::size_t to_zero,
                                      std::size_t mapped, double percent,
                                      std::int32_t integration_id);

// The catalogue ids of the products a fetch returned, for telling which shop
// products left the offer. Products without a catalogue row are left out.
class FetchedProducts {
 public:
  explicit FetchedProducts(const std::vector<StandardProduct>& products);
  bool contains(std::int32_t product_id) const;

 private:
  std::vector<std::int32_t> ids_;  // sorted
};

}  // namespace kestrova::engine
