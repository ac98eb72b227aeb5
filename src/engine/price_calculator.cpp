#include "engine/price_calculator.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova::engine {
namespace {

struct TierRule {
  double min_price = 0;
  std::string modifier_type;
  double modifier_value = 0;
  std::string rounding_type;
  std::int64_t rounding_precision = 0;
  double rounding_ending = 0;  // the fraction an "ending" rounding lands on
};

enum class Field {
  kIgnored,
  kMinPrice,
  kModifierType,
  kModifierValue,
  kRoundingType,
  kRoundingPrecision,
  kRoundingEnding
};

// Lower-cases ASCII and applies the two Unicode simple case folds that land on
// ASCII letters (long s to "s", Kelvin sign to "k"), so a key matches a field
// name exactly when the two are equal under case folding.
std::string fold_key(std::string_view key) {
  std::string folded;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key.substr(i, 2) == "\xC5\xBF") {
      folded += 's';
      ++i;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      folded += 'k';
      i += 2;
    } else {
      char c = key[i];
      folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return folded;
}

Field field_for_key(std::string_view key) {
  const std::string folded = fold_key(key);
  if (folded == "minprice") return Field::kMinPrice;
  if (folded == "modifiertype") return Field::kModifierType;
  if (folded == "modifiervalue") return Field::kModifierValue;
  if (folded == "roundingtype") return Field::kRoundingType;
  if (folded == "roundingprecision") return Field::kRoundingPrecision;
  if (folded == "roundingending") return Field::kRoundingEnding;
  return Field::kIgnored;
}

// Reads a rule array straight from the parser's events, enforcing field types
// as strictly as the stored form requires; returning false aborts the parse,
// which makes the whole array unreadable.
class TierRulesReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<TierRule> rules;

  bool null() override {
    if (depth_ == kInRuleArray) rules.emplace_back();  // a null element is an all-default rule
    return true;                                       // elsewhere null changes nothing
  }
  bool boolean(bool) override { return scalar_of_other_type(); }
  bool number_integer(number_integer_t value) override { return whole_number(value); }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return number(static_cast<double>(value), /*whole=*/false);
    }
    return whole_number(static_cast<std::int64_t>(value));
  }
  bool number_float(number_float_t value, const string_t&) override {
    return number(value, /*whole=*/false);
  }
  bool string(string_t& value) override {
    if (depth_ != kInRule) return depth_ > kInRule;
    switch (field_) {
      case Field::kModifierType:
        rules.back().modifier_type = value;
        return true;
      case Field::kRoundingType:
        rules.back().rounding_type = value;
        return true;
      case Field::kIgnored:
      case Field::kRoundingEnding:
        return true;
      default:
        return false;
    }
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (depth_ == kTop) return false;
    if (depth_ == kInRuleArray) rules.emplace_back();
    if (depth_ == kInRule && !ignored_field()) return false;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == kInRuleArray) return false;
    if (depth_ == kInRule && !ignored_field()) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == kInRule) field_ = field_for_key(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  static constexpr int kTop = 0;
  static constexpr int kInRuleArray = 1;
  static constexpr int kInRule = 2;

  bool whole_number(std::int64_t value) {
    if (depth_ == kInRule && field_ == Field::kRoundingPrecision) {
      rules.back().rounding_precision = value;
      return true;
    }
    return number(static_cast<double>(value), /*whole=*/true);
  }
  // A number with a fraction or exponent, or a whole number outside the
  // 64-bit range, cannot be a rounding precision.
  bool number(double value, bool whole) {
    if (depth_ != kInRule) return depth_ > kInRule;
    switch (field_) {
      case Field::kMinPrice:
        rules.back().min_price = value;
        return true;
      case Field::kModifierValue:
        rules.back().modifier_value = value;
        return true;
      case Field::kRoundingPrecision:
        return whole;
      case Field::kRoundingEnding:
        rules.back().rounding_ending = value;
        return true;
      case Field::kIgnored:
        return true;
      default:
        return false;
    }
  }
  bool scalar_of_other_type() {
    if (depth_ != kInRule) return depth_ > kInRule;
    return ignored_field();
  }
  // roundingEnding came after rules were first stored: a value of another
  // kind in an older rule is passed over, never making the rules unreadable.
  bool ignored_field() const {
    return field_ == Field::kIgnored || field_ == Field::kRoundingEnding;
  }

  int depth_ = kTop;
  Field field_ = Field::kIgnored;  // the field the next value at rule level belongs to
};

// The smallest price at or above `price` whose fraction is `ending` (24.10
// with .99 gives 24.99, 25.00 gives 25.99), in whole grosze so that binary
// fractions cannot leave 24.989999.
double round_to_ending(double price, double ending) {
  constexpr double kGroszeLimit = 9e15;  // whole grosze stay exact below 2^53
  const double grosze = std::round(price * 100.0);
  if (!std::isfinite(grosze) || std::fabs(grosze) > kGroszeLimit) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const auto cents = static_cast<std::int64_t>(grosze);
  const auto ending_cents = static_cast<std::int64_t>(std::round(ending * 100.0));
  const std::int64_t whole = cents >= 0 ? cents / 100 : -((-cents + 99) / 100);
  std::int64_t ended = whole * 100 + ending_cents;
  if (ended < cents) ended += 100;
  return static_cast<double>(ended) / 100.0;
}

}  // namespace

double PriceCalculator::calculate_price(std::string_view tiers_json, double base_price) {
  return calculate(tiers_json, base_price).price;
}

TierPrice PriceCalculator::calculate(std::string_view tiers_json, double base_price) {
  const TierPrice unchanged{.price = base_price};
  // The parser skips a byte order mark, but stored tiers never carry one and
  // a strict JSON reader refuses it.
  if (tiers_json.starts_with("\xEF\xBB\xBF")) return unchanged;
  TierRulesReader reader;
  if (!nlohmann::json::sax_parse(tiers_json, &reader)) return unchanged;

  // The last matching rule wins, not the one with the largest minPrice.
  const TierRule* chosen = nullptr;
  for (const TierRule& rule : reader.rules) {
    if (base_price >= rule.min_price) chosen = &rule;
  }
  if (chosen == nullptr) return unchanged;

  double price = base_price;
  if (chosen->modifier_type == "percent") {
    price = (chosen->modifier_value / 100.0 + 1.0) * base_price;
  } else if (chosen->modifier_type == "fixed") {
    price = base_price + chosen->modifier_value;
  }

  if (chosen->rounding_type == "ending") {
    const double ended = round_to_ending(price, chosen->rounding_ending);
    if (!std::isfinite(ended)) return TierPrice{.price = base_price, .non_finite = true};
    return TierPrice{.price = ended};
  }
  const double multiplier = std::pow(10.0, static_cast<double>(chosen->rounding_precision));
  double rounded = 0;
  if (chosen->rounding_type == "up") {
    rounded = std::ceil(price * multiplier) / multiplier;
  } else if (chosen->rounding_type == "down") {
    rounded = std::floor(price * multiplier) / multiplier;
  } else {
    rounded = std::round(price * multiplier) / multiplier;
  }
  if (!std::isfinite(rounded)) return TierPrice{.price = base_price, .non_finite = true};
  return TierPrice{.price = rounded};
}

}  // namespace kestrova::engine
