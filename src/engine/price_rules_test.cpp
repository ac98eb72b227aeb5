/*
 * Feeds JSON texts to PriceRules::read and compares the outcome with tables of expected results.
 * The first test looks at the resulting price alone, the second at the reason given per element
 * and for the whole list, the third at the non_finite flag beside the price. Pricing goes through
 * calculate(), which turns a failed read into an unchanged price, so unreadable texts and usable
 * ones can share a table. The second test calls read() directly, because there the failure itself
 * matters.
 */
#include "engine/price_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kestrova::engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One rule with every field set.
std::string rule(double min_price, std::string_view type, double value, std::string_view rounding,
                 int precision) {
  // The two text arguments are pasted in without escaping, so a quote or backslash in them would
  // break the JSON. roundingEnding is not written and keeps its default of 0.
  return "{\"minPrice\":" + std::to_string(min_price) + ",\"modifierType\":\"" + std::string(type) +
         "\",\"modifierValue\":" + std::to_string(value) + ",\"roundingType\":\"" +
         std::string(rounding) + "\",\"roundingPrecision\":" + std::to_string(precision) + "}";
}

// What a run gives `base` under the stored `tiers` text: a text that is
// not JSON leaves the price as it is.
TierPrice calculate(std::string_view tiers, double base) {
  auto rules = PriceRules::read(tiers);
  // Unreadable text gives the same result as a list in which no rule matches: the base price with
  // non_finite false. A case that must tell the two apart has to look at read() itself.
  return rules ? rules->price(base) : TierPrice{.price = base};
}

// Exact comparison without tolerance. Plain == would reject NaN against NaN, which some cases
// expect, and would accept 0.0 for -0.0, so both are handled apart.
bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(PriceRulesTest, CalculatesTierPrices) {
  struct Case {
    std::string name;
    std::string tiers;
    double base;
    double want;
  };
  // At 99.99 only the first rule matches: 99.99 plus 20% is 119.988, rounded to 119.99. At 100
  // both match, since the minimum is inclusive, and the later rule gives 110.
  const std::string ascending = "[" + rule(0, "percent", 20, "nearest", 2) + "," +
                                rule(100, "percent", 10, "nearest", 2) + "]";
  // The same two rules in the other order. At 150 both match and the last one gives 180; choosing
  // by the largest minimum would give 165.
  const std::string descending = "[" + rule(100, "percent", 10, "nearest", 2) + "," +
                                 rule(0, "percent", 20, "nearest", 2) + "]";
  // Many rows use base 2.4 because a default rule would round it to 2, so getting 2.4 back shows
  // that no rounded price was used. In the 15% rows the product is 114.99999999999999, so rounding
  // down to cents floors 11499.99... to 11499 and gives 114.99, while rounding up gives 115. The
  // row with base -2.5 needs a minimum of -10, as a minimum of 0 would not match it. Precisions
  // beyond the 64-bit range still count as whole numbers; the power of ten becomes infinity or 0,
  // the result NaN, and the base price stays.
  const Case cases[] = {
      // Rule choice.
      {"first tier", ascending, 50, 60},
      {"second tier at its minimum", ascending, 100, 110},
      {"119.988 rounds to nearest cent", ascending, 99.99, 119.99},
      {"last match wins, not largest minimum", descending, 150, 180},
      {"last match wins below second minimum", descending, 50, 60},
      {"below every minimum: unchanged and unrounded", "[" + rule(20, "fixed", 1, "up", 0) + "]",
       12.345, 12.345},
      {"empty array", "[]", 2.4, 2.4},
      {"NaN matches no rule", ascending, kNaN, kNaN},
      // Modifiers and rounding, in double precision.
      {"115 is 114.99999999999999: down keeps 114.99",
       "[" + rule(0, "percent", 15, "down", 2) + "]", 100, 114.99},
      {"same, up", "[" + rule(0, "percent", 15, "up", 2) + "]", 100, 115},
      {"same, down to whole units", "[" + rule(0, "percent", 15, "down", 0) + "]", 100, 114},
      {"49.99 +20% up", "[" + rule(0, "percent", 20, "up", 0) + "]", 49.99, 60},
      {"49.99 +20% down to cents", "[" + rule(0, "percent", 20, "down", 2) + "]", 49.99, 59.98},
      {"fixed may go negative", "[" + rule(0, "fixed", -5, "nearest", 2) + "]", 3, -2},
      {"half rounds away from zero", "[" + rule(-10, "fixed", 0, "nearest", 0) + "]", -2.5, -3},
      {"negative precision rounds to hundreds", "[" + rule(0, "fixed", 0, "nearest", -2) + "]",
       1250, 1300},
      {"negative precision, down", "[" + rule(0, "fixed", 0, "down", -2) + "]", 1299, 1200},
      {"no rounding keys: whole units", R"([{"modifierType":"percent","modifierValue":0}])", 10.5,
       11},
      {"unknown rounding type is nearest", "[" + rule(0, "fixed", 0, "none", 2) + "]", 10.126,
       10.13},
      {"type strings are case-sensitive", "[" + rule(0, "Percent", 50, "UP", 0) + "]", 10.4, 10},
      {"unknown modifier leaves price", "[" + rule(0, "markup", 50, "up", 1) + "]", 10.41, 10.5},
      {"huge precision keeps the base price", R"([{"roundingPrecision":9223372036854775807}])", 1,
       1},
      // Decoding as the stored form is read.
      {"keys match regardless of case",
       R"([{"MINPRICE":0,"ModifierType":"percent","modifiervalue":10,"ROUNDINGTYPE":"up","roundingprecision":0}])",
       10.01, 12},
      {"key with long s folds to s",
       "[{\"modifierType\":\"fixed\",\"roundingPreci\xC5\xBFion\":1}]", 1.26, 1.3},
      {"duplicate keys: last wins",
       R"([{"modifierType":"percent","MODIFIERVALUE":50,"modifiervalue":10,"ModifierValue":30}])",
       100, 130},
      {"exact null is the default, whatever other case says",
       R"([{"modifierType":"fixed","modifiervalue":2,"modifierValue":null,"minPrice":null}])", 1,
       1},
      {"null under another case leaves field as it was",
       R"([{"modifierType":"fixed","modifiervalue":2,"MODIFIERVALUE":null,"minPrice":null}])", 1,
       3},
      // Names written exactly as the API requires them win over other case.
      {"exact name wins over later other case",
       R"([{"modifierType":"percent","modifierValue":50,"MODIFIERVALUE":10}])", 100, 150},
      {"exact name wins, other case of wrong type ignored",
       R"([{"modifierType":"fixed","modifierValue":1,"ModifierValue":"x","minPrice":0,"MINPRICE":"y"}])",
       1.2, 2},
      {"repeated exact name: the last wins, null included",
       R"([{"modifierType":"fixed","modifierValue":1,"minPrice":5,"minPrice":null}])", 1.2, 2},
      {"null element is a default rule", "[null]", 2.4, 2},
      {"text that is not UTF-8 reads as the API reads it",
       "[{\"note\":\"\xff\\ud800\",\"modifierType\":\"fixed\",\"modifierValue\":1}]", 1.2, 2},
      {"other keys of any type ignored",
       R"([{"name":{"x":[1,"a",null]},"note":true,"modifierType":"fixed","modifierValue":1}])", 1.2,
       2},
      {"integer beyond 64 bits is a fine minPrice", R"([{"minPrice":18446744073709551616}])", 2.4,
       2.4},
      {"top-level null", "null", 2.4, 2.4},
      // Unreadable text leaves the price unchanged.
      {"object instead of array", R"({"minPrice":0,"modifierType":"fixed","modifierValue":1})", 2.4,
       2.4},
      {"not JSON", "percent 20", 2.4, 2.4},
      {"empty text", "", 2.4, 2.4},
      {"trailing text", "[] x", 2.4, 2.4},
      {"byte order mark", "\xEF\xBB\xBF[null]", 2.4, 2.4},
      {"array of numbers", "[1]", 2.4, 2.4},
      {"nested array", "[[null]]", 2.4, 2.4},
      {"minPrice as text", R"([{"minPrice":"0"}])", 2.4, 2.4},
      {"modifierValue as array", R"([{"modifierValue":[1]}])", 2.4, 2.4},
      {"modifierType as number", R"([{"modifierType":5}])", 2.4, 2.4},
      {"roundingType as boolean", R"([{"roundingType":true}])", 2.4, 2.4},
      {"roundingPrecision as text", R"([{"roundingPrecision":"2"}])", 2.4, 2.4},
      {"roundingPrecision 2.0 is whole", R"([{"roundingPrecision":2.0}])", 2.456, 2.46},
      {"roundingPrecision 2e0 is whole", R"([{"roundingPrecision":2e0}])", 2.456, 2.46},
      {"roundingPrecision 1.5", R"([{"roundingPrecision":1.5}])", 2.4, 2.4},
      {"roundingPrecision above int range", R"([{"roundingPrecision":9223372036854775808}])", 2.4,
       2.4},
      {"roundingPrecision below int range", R"([{"roundingPrecision":-9223372036854775809}])", 2.4,
       2.4},
      {"number out of double range", R"([{"minPrice":1e400}])", 2.4, 2.4},
      // A rule a run cannot use is passed over; the others apply.
      {"a bad rule is passed over", "[" + rule(0, "fixed", 1, "up", 0) + R"(,{"minPrice":"x"}])",
       2.4, 4},
      {"a bad later rule does not shadow an earlier one",
       "[" + rule(0, "fixed", 1, "up", 0) + "," + rule(1, "fixed", 5, "up", 0) +
           R"(,{"minPrice":1,"roundingPrecision":0.5}])",
       2.4, 8},
  };
  for (const auto& c : cases) {
    const double got = calculate(c.tiers, c.base).price;
    EXPECT_TRUE(same_double(got, c.want)) << c.name << ": got " << got << ", want " << c.want;
  }
}

TEST(PriceRulesTest, NamesWhyARuleOrTheListCannotBeUsed) {
  // A message names the field when the exact member is at fault, but the key as stored when it
  // matched only by folding, hence "MinPrice" and "ROUNDINGTYPE". In the row with [1] and 5 both
  // elements carry a reason, while list_fault() names just the first, at index 1.
  const struct {
    std::string tiers;
    std::vector<std::string> rules;  // per element: "" when usable, else why not
    std::string list_fault{};
  } cases[] = {
      {"[" + rule(0, "fixed", 1, "up", 0) + ",null,{}]", {"", "", ""}},
      {R"([{"minPrice":"10"},{"MinPrice":[]},{"modifierType":1},{"ROUNDINGTYPE":false}])",
       {"minPrice must be a number", "MinPrice must be a number", "modifierType must be a string",
        "ROUNDINGTYPE must be a string"}},
      {R"([{"roundingPrecision":"2"},{"roundingPrecision":2.5},{"roundingPrecision":-1e2}])",
       {"roundingPrecision must be a number", "roundingPrecision must be a whole number", ""}},
      // A later member under another case cannot spoil an exact one.
      {R"([{"modifierValue":1,"MODIFIERVALUE":"x","roundingEnding":"0.99"}])", {""}},
      {R"([{"a":1},[1],5])",
       {"", "not an object", "not an object"},
       "the rule at index 1 is not an object"},
      {R"({"minPrice":0})", {}, "the rules are not a JSON array"},
      {"null", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) {
    const auto rules = PriceRules::read(c.tiers);
    // Bad rules do not make read() fail, so each text here must be read. The assertion stops the
    // test before a failed result is dereferenced below.
    ASSERT_TRUE(rules) << c.tiers;
    std::vector<std::string> got;
    for (const RuleElement& element : rules->elements()) {
      got.push_back(element.rule ? "" : element.rule.error());
    }
    EXPECT_EQ(got, c.rules) << c.tiers;
    EXPECT_EQ(rules->list_fault(), c.list_fault) << c.tiers;
  }

  // The text is no list and no rule looks at "note", yet the number must still fail the read,
  // because read() decodes the whole value before it settles on kOther.
  const auto huge = PriceRules::read(R"({"note":[1e400]})");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().expected, "float64");
  // The element loop in read() would let this comma pass, as it skips a comma and then stops at
  // the bracket. The syntax error therefore has to come from scan_json_text, which runs first.
  EXPECT_EQ(PriceRules::read("[1,]").error().kind, common::JsonDecodeError::Kind::kSyntax);
}

TEST(PriceRulesTest, AComputedPriceThatIsNotFiniteKeepsTheBasePrice) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    std::string tiers;
    double base;
    TierPrice want;
  };
  // The first row overflows only while rounding: the modifier gives about 5e307, and multiplying
  // by 100 for two decimals exceeds the double range. Precision 400 makes the multiplier infinite,
  // so the division is infinity by infinity; precision -400 makes it 0, so it is 0 by 0. An
  // infinite base matches its rule and is flagged, whereas a NaN base matches none and is not.
  const Case cases[] = {
      {"percent overflows", "[" + rule(0, "percent", 1e308, "nearest", 2) + "]", 50, {50, true}},
      {"fixed overflows",
       R"([{"modifierType":"fixed","modifierValue":1.7e308}])",
       1.7e308,
       {1.7e308, true}},
      {"precision 400 gives NaN",
       "[" + rule(0, "percent", 10, "nearest", 400) + "]",
       50,
       {50, true}},
      {"precision -400 gives NaN", "[" + rule(0, "percent", 10, "up", -400) + "]", 50, {50, true}},
      {"infinite base price",
       "[" + rule(0, "fixed", 1, "down", 0) + "]",
       kInfinity,
       {kInfinity, true}},
      {"precision 10 is fine", "[" + rule(0, "fixed", 5, "nearest", 10) + "]", 50, {55, false}},
      {"no rule matches NaN", "[" + rule(0, "fixed", 1, "up", 0) + "]", kNaN, {kNaN, false}},
  };
  for (const auto& c : cases) {
    const TierPrice got = calculate(c.tiers, c.base);
    EXPECT_TRUE(same_double(got.price, c.want.price)) << c.name << ": got " << got.price;
    // The price alone cannot show this, since the base price also comes back when no rule matches.
    EXPECT_EQ(got.non_finite, c.want.non_finite) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::engine
