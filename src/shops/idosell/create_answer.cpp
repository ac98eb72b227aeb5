/*
 * Turns the shop's answer to a create request into one outcome per product object. A usable
 * productId means a creation; otherwise the id of a product that already holds the codes is looked
 * up, and a fault is read only when that gives no id either.
 */
#include "shops/idosell/create_answer.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "shops/idosell/item_faults.h"

namespace kestrova::shops::idosell {
namespace {

std::string id_text(const nlohmann::json& id) {
  // Formatted without decimals, so 12.7 becomes "12" and a large id does not turn into exponent
  // notation.
  if (id.is_number()) return fmt::format("{:.0f}", std::trunc(id.get<double>()));
  if (id.is_string()) return id.get<std::string>();
  return {};
}

std::string existing_id(const nlohmann::json& item) {
  const auto details = item.find("productResultDetails");
  if (details == item.end() || !details->is_array() || details->empty()) return {};
  const nlohmann::json& first = details->front();
  if (!first.is_object()) return {};
  const auto codes = first.find("existingCodes");
  if (codes == first.end()) return {};
  // Here the ids are the member names: {"123": ...} gives "123". With several members, the first
  // in the object's own order is taken.
  if (codes->is_object() && !codes->empty()) return codes->begin().key();
  if (codes->is_array() && !codes->empty() && codes->front().is_object()) {
    return id_text(codes->front().value("productId", nlohmann::json()));
  }
  return {};
}

}  // namespace

std::vector<CreateOutcome> read_create_outcomes(const nlohmann::json& answer) {
  std::vector<CreateOutcome> outcomes;
  for (const nlohmann::json& item : products_results(answer)) {
    if (!item.is_object()) continue;
    CreateOutcome outcome;
    const auto id = item.find("productId");
    if (id != item.end() && id->is_number() && id->get<double>() >= 1) {
      outcome.created = true;
      outcome.id = fmt::format("{:.0f}", std::trunc(id->get<double>()));
    } else {
      std::string existing = existing_id(item);
      if (!existing.empty()) outcome.id = std::move(existing);
      // Also reached when the existing id itself reads "0", since "0" stands for no product.
      if (outcome.id == "0") outcome.fault = item_fault(item);
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

// "123-4" gives 123. Empty text, "-5" and "x1" give 0, as does a run of digits too large for 64
// bits, for which from_chars reports an error.
std::int64_t leading_number(std::string_view id) {
  if (id.empty() || id.front() < '0' || id.front() > '9') return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
  if (error != std::errc() || end == id.data()) return 0;
  return value;
}

}  // namespace kestrova::shops::idosell
