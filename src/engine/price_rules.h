#pragma once
// Price tiers: rules that turn a supplier's net price into the price sent to
// a shop (a markup in percent or a fixed amount chosen by the price's size,
// then rounding).
//
// A tier's stored rule list is read once into PriceRules, a value. The API
// checks a new list on this reading and a run prices with it, so a run
// applies exactly the rules the API accepted; a rule a run cannot use is
// reported with the reason, never passed over unseen.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_scanner.h"

namespace kestrova::engine {

// One rule as a run applies it.
struct TierRule {
  double min_price = 0;
  std::string modifier_type;  // "percent" or "fixed"; anything else adds nothing
  double modifier_value = 0;
  std::string rounding_type;      // "up", "down", "ending"; anything else is nearest
  double rounding_precision = 0;  // a whole number of decimal places; negative: tens, ...
  double rounding_ending = 0;     // the fraction an "ending" rounding lands on
};

// The price a rule list gives, and whether a matching rule computed no
// finite price (an overflowing modifier, an extreme precision): then `price`
// is the base price, since an infinite or NaN price must never reach a shop.
struct TierPrice {
  double price = 0;
  bool non_finite = false;
};

// One element of a stored rule list.
struct RuleElement {
  enum class Shape { kObject, kNull, kOther };
  Shape shape = Shape::kNull;
  // An object's members in the order written, repeated names included.
  std::vector<std::pair<std::string, nlohmann::json>> members;
  // The rule a run applies, or why a run passes the element over.
  std::expected<TierRule, std::string> rule;

  // The value of the last member named exactly `name`, or nullptr.
  const nlohmann::json* member(std::string_view name) const;
};

// A stored rule list, read. Each rule field takes the value of the member
// named exactly as the field (minPrice, modifierType, modifierValue,
// roundingType, roundingPrecision, roundingEnding), the last one when
// repeated; without one, rows written by older clients are read with names
// matched regardless of letter case, the last non-null such member winning.
// null or an absent member leaves a field at its default (0 or ""). A rule
// whose field has the wrong JSON type, or whose roundingPrecision is not a
// whole number, cannot be used; a roundingEnding that is not a number is passed
// over. Other members are ignored. A null element is a rule with defaults.
class PriceRules {
 public:
  enum class Shape { kList, kNull, kOther };

  // Reads a stored rules text. Fails only when the text is not JSON,
  // including a number no double can hold (the wrong type "float64").
  static std::expected<PriceRules, common::JsonDecodeError> read(std::string_view text);

  Shape shape() const { return shape_; }
  // The list's elements in order; none unless the shape is kList.
  const std::vector<RuleElement>& elements() const { return elements_; }

  // Why the text is no rule list a run can apply (not a JSON array of
  // objects and nulls; JSON null reads as an empty list), or "".
  std::string list_fault() const;

  // Applies the last usable rule whose minPrice is at most `base_price`,
  // then rounds it. The base price comes back unchanged (unrounded) when no
  // rule matches (NaN matches none) or list_fault() is not empty.
  TierPrice price(double base_price) const;

 private:
  Shape shape_ = Shape::kNull;
  std::vector<RuleElement> elements_;
  bool is_rule_list_ = true;  // list_fault() is empty
};

}  // namespace kestrova::engine
