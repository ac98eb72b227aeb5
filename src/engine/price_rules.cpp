#include "engine/price_rules.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "common/json_reader.h"

namespace kestrova::engine {
namespace {

using nlohmann::json;

// Lower-cases ASCII and applies the two Unicode simple case folds that land on
// ASCII letters (long s to "s", Kelvin sign to "k"), so a name matches a field
// name exactly when the two are equal under case folding.
std::string fold_name(std::string_view name) {
  std::string folded;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.substr(i, 2) == "\xC5\xBF") {
      folded += 's';
      ++i;
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {
      folded += 'k';
      i += 2;
    } else {
      char c = name[i];
      folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return folded;
}

struct FieldType {
  bool (*fits)(const json&);
  std::string_view named;  // for messages: "a number"
};

constexpr FieldType kNumber{[](const json& v) { return v.is_number(); }, "a number"};
constexpr FieldType kText{[](const json& v) { return v.is_string(); }, "a string"};

// The member a field reads (see PriceRules), nullptr for none or null, or
// why the rule cannot be used. The exact name is the one the API checks, so
// it decides; other letter case counts only in rows stored without it.
std::expected<const json*, std::string> field(const RuleElement& element, std::string_view name,
                                              const FieldType& type) {
  if (const json* exact = element.member(name)) {
    if (exact->is_null()) return nullptr;
    if (!type.fits(*exact)) return std::unexpected(fmt::format("{} must be {}", name, type.named));
    return exact;
  }
  const std::string folded = fold_name(name);
  const json* found = nullptr;
  for (const auto& [key, value] : element.members) {
    if (value.is_null() || fold_name(key) != folded) continue;
    if (!type.fits(value)) return std::unexpected(fmt::format("{} must be {}", key, type.named));
    found = &value;
  }
  return found;
}

// roundingEnding came after rules were first stored: a value of another
// kind in an older rule is passed over, never making the rule unusable.
double rounding_ending(const RuleElement& element) {
  constexpr std::string_view kName = "roundingEnding";
  if (const json* exact = element.member(kName))
    return exact->is_number() ? exact->get<double>() : 0;
  const std::string folded = fold_name(kName);
  double ending = 0;
  for (const auto& [key, value] : element.members) {
    if (value.is_number() && fold_name(key) == folded) ending = value.get<double>();
  }
  return ending;
}

std::expected<TierRule, std::string> rule_of(const RuleElement& element) {
  TierRule rule;
  if (element.shape == RuleElement::Shape::kOther) return std::unexpected("not an object");
  const auto read_number = [&](std::string_view name, double& out) -> std::optional<std::string> {
    auto value = field(element, name, kNumber);
    if (!value) return value.error();
    if (*value) out = (*value)->get<double>();
    return std::nullopt;
  };
  const auto read_text = [&](std::string_view name,
                             std::string& out) -> std::optional<std::string> {
    auto value = field(element, name, kText);
    if (!value) return value.error();
    if (*value) out = (*value)->get<std::string>();
    return std::nullopt;
  };
  for (auto fault :
       {read_number("minPrice", rule.min_price), read_text("modifierType", rule.modifier_type),
        read_number("modifierValue", rule.modifier_value),
        read_text("roundingType", rule.rounding_type),
        read_number("roundingPrecision", rule.rounding_precision)}) {
    if (fault) return std::unexpected(*fault);
  }
  if (std::trunc(rule.rounding_precision) != rule.rounding_precision) {
    return std::unexpected("roundingPrecision must be a whole number");
  }
  rule.rounding_ending = rounding_ending(element);
  return rule;
}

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

const json* RuleElement::member(std::string_view name) const {
  const json* found = nullptr;
  for (const auto& [key, value] : members) {
    if (key == name) found = &value;
  }
  return found;
}

std::expected<PriceRules, common::JsonDecodeError> PriceRules::read(std::string_view text) {
  auto length = common::scan_json_text(text, common::kMaxJsonNesting);
  if (!length) return std::unexpected(std::move(length.error()));
  common::JsonReader in(text.substr(0, *length));
  // Every value is read, even where no rule looks, so that a number no
  // double can hold fails the text wherever it stands.
  const auto read_value = [&]() -> std::expected<json, common::JsonDecodeError> {
    return in.read_document("");
  };

  PriceRules rules;
  in.skip_space();
  if (in.peek() == 'n') return rules;
  if (in.peek() != '[') {
    if (auto value = read_value(); !value) return std::unexpected(std::move(value.error()));
    rules.shape_ = Shape::kOther;
    rules.is_rule_list_ = false;
    return rules;
  }
  rules.shape_ = Shape::kList;
  in.advance();
  while (true) {
    in.skip_space();
    if (in.peek() == ']') break;
    RuleElement element;
    if (in.peek() == '{') {
      element.shape = RuleElement::Shape::kObject;
      in.advance();
      while (true) {
        in.skip_space();
        if (in.peek() == '}') break;
        std::string key = in.read_string();
        in.skip_space();
        in.advance();  // ':'
        auto value = read_value();
        if (!value) return std::unexpected(std::move(value.error()));
        element.members.emplace_back(std::move(key), std::move(*value));
        in.skip_space();
        if (in.peek() == ',') in.advance();
      }
      in.advance();  // '}'
    } else {
      auto value = read_value();
      if (!value) return std::unexpected(std::move(value.error()));
      element.shape = value->is_null() ? RuleElement::Shape::kNull : RuleElement::Shape::kOther;
    }
    element.rule = rule_of(element);
    rules.is_rule_list_ = rules.is_rule_list_ && element.shape != RuleElement::Shape::kOther;
    rules.elements_.push_back(std::move(element));
    in.skip_space();
    if (in.peek() == ',') in.advance();
  }
  return rules;
}

std::string PriceRules::list_fault() const {
  if (shape_ == Shape::kOther) return "the rules are not a JSON array";
  for (std::size_t index = 0; index < elements_.size(); ++index) {
    if (elements_[index].shape == RuleElement::Shape::kOther) {
      return fmt::format("the rule at index {} is not an object", index);
    }
  }
  return "";
}

TierPrice PriceRules::price(double base_price) const {
  const TierPrice unchanged{.price = base_price};
  if (!is_rule_list_) return unchanged;

  // The last matching rule wins, not the one with the largest minPrice.
  const TierRule* chosen = nullptr;
  for (const RuleElement& element : elements_) {
    if (element.rule && base_price >= element.rule->min_price) chosen = &*element.rule;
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
  const double multiplier = std::pow(10.0, chosen->rounding_precision);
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
