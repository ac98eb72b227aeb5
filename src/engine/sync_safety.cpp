/*
 * Decides whether a fetch or a zeroing loses too large a share of products, and words the log
 * lines that report it. The percent from read_safety_options serves both tests: one compares it
 * with the fall since the previous count, the other with the share of mapped products. Both let a
 * value exactly at the limit pass.
 */
#include "engine/sync_safety.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kestrova::engine {
namespace {

bool flag(const nlohmann::json& settings, const char* key) {
  if (!settings.is_object()) return false;
  const auto value = settings.find(key);
  if (value == settings.end()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (!value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  // The match is exact, so "True" or "on" reads as false; so does the number 1, which is neither
  // boolean nor text.
  return text == "true" || text == "1" || text == "yes";
}

std::string how_to_go_on(std::int32_t integration_id) {
  return fmt::format(
      "run it once with the guard off (shrinkGuardPercent 0) or confirm the run: POST "
      "/api/integrations/{}/execute?confirmShrink=true",
      integration_id);
}

}  // namespace

SafetyOptions read_safety_options(const nlohmann::json& settings) {
  SafetyOptions options;
  options.zero_missing = flag(settings, "zeroMissing");
  if (settings.is_object()) {
    const auto percent = settings.find("shrinkGuardPercent");
    // The type is checked first because get<double> throws on text; a quoted "20" therefore leaves
    // the default in place.
    if (percent != settings.end() && percent->is_number()) {
      const double value = percent->get<double>();
      if (std::isfinite(value) && value >= 0) options.shrink_guard_percent = value;
    }
  }
  return options;
}

bool fetch_shrank_too_far(std::int64_t fetched, std::int64_t previous, double percent) {
  // The negated comparison also treats a NaN percent as guard off, and a previous count of 0 or
  // less never reaches the division below.
  if (!(percent > 0) || previous <= 0 || fetched >= previous) return false;
  // An empty fetch needs its own answer: its fall is exactly 100, which wouldn't exceed a percent
  // of 100 or more.
  if (fetched <= 0) return true;
  const double fall =
      static_cast<double>(previous - fetched) * 100.0 / static_cast<double>(previous);
  // With 1000 before, 499 fetched is a fall of 50.1 and stops at 50 percent, while 500 is exactly
  // 50 and passes.
  return fall > percent;
}

std::string shrink_blocked_message(std::int64_t fetched, std::int64_t previous, double percent,
                                   std::int32_t integration_id) {
  // Kept apart so that an empty fetch under a limit of 100 doesn't claim a 100.0% fall is more
  // than 100% allowed.
  if (fetched <= 0) {
    return fmt::format(
        "Shrink guard: the wholesaler returned no products while the last successful run had {}; "
        "nothing was sent to the shop. If that is right, {}",
        previous, how_to_go_on(integration_id));
  }
  const double fall =
      static_cast<double>(previous - fetched) * 100.0 / static_cast<double>(previous);
  return fmt::format(
      "Shrink guard: the wholesaler returned {} products while the last successful run had {} "
      "({:.1f}% fewer, more than the {}% allowed); nothing was sent to the shop. If the offer "
      "really shrank, {}",
      fetched, previous, fall, percent, how_to_go_on(integration_id));
}

std::string shrink_confirmed_message(std::int64_t fetched, std::int64_t previous) {
  return fmt::format(
      "Shrink guard: the wholesaler returned {} products while the last successful run had {}; "
      "the run was confirmed and goes on",
      fetched, previous);
}

bool zeroing_within_limit(std::size_t to_zero, std::size_t mapped, double percent) {
  if (!(percent > 0) || to_zero == 0) return true;
  // Multiplying out avoids a division by mapped. For 6 of 10 at 50 percent, 600 exceeds 500 and is
  // refused; with nothing mapped, a positive to_zero is refused too.
  return static_cast<double>(to_zero) * 100.0 <= percent * static_cast<double>(mapped);
}

std::string zeroed_message(std::string_view label, std::size_t zeroed) {
  return fmt::format("{} Stock set to 0 for {} products that left the supplier's offer", label,
                     zeroed);
}

std::string zeroing_held_back_message(std::string_view label, std::size_t to_zero,
                                      std::size_t mapped, double percent,
                                      std::int32_t integration_id) {
  return fmt::format(
      "{} Zeroing held back: {} of {} shop products left the supplier's offer, more than the {}% "
      "one run may zero; their stock stays. If that is right, {}",
      label, to_zero, mapped, percent, how_to_go_on(integration_id));
}

FetchedProducts::FetchedProducts(const std::vector<StandardProduct>& products) {
  ids_.reserve(products.size());
  for (const StandardProduct& product : products) {
    if (product.db_product_id > 0) ids_.push_back(product.db_product_id);
  }
  // contains uses a binary search, which is valid only on sorted ids. Duplicates may stay, as they
  // don't affect the answer.
  std::sort(ids_.begin(), ids_.end());
}

bool FetchedProducts::contains(std::int32_t product_id) const {
  return std::binary_search(ids_.begin(), ids_.end(), product_id);
}

}  // namespace kestrova::engine
