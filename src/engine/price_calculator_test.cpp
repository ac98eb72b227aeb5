#include "engine/price_calculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestrova::engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One rule with every field set.
std::string rule(double min_price, std::string_view type, double value, std::string_view rounding,
                 int precision) {
  return "{\"minPrice\":" + std::to_string(min_price) + ",\"modifierType\":\"" + std::string(type) +
         "\",\"modifierValue\":" + std::to_string(value) + ",\"roundingType\":\"" +
         std::string(rounding) + "\",\"roundingPrecision\":" + std::to_string(precision) + "}";
}

bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(PriceCalculatorTest, CalculatesTierPrices) {
  struct Case {
    std::string name;
    std::string tiers;
    double base;
    double want;
  };
  const std::string ascending = "[" + rule(0, "percent", 20, "nearest", 2) + "," +
                                rule(100, "percent", 10, "nearest", 2) + "]";
  const std::string descending = "[" + rule(100, "percent", 10, "nearest", 2) + "," +
                                 rule(0, "percent", 20, "nearest", 2) + "]";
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
       R"([{"modifierType":"percent","modifierValue":50,"MODIFIERVALUE":10}])", 100, 110},
      {"null leaves field as it was",
       R"([{"modifierType":"fixed","modifierValue":2,"modifierValue":null,"minPrice":null}])", 1,
       3},
      {"null element is a default rule", "[null]", 2.4, 2},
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
      {"roundingPrecision 2.0", R"([{"roundingPrecision":2.0}])", 2.4, 2.4},
      {"roundingPrecision 2e0", R"([{"roundingPrecision":2e0}])", 2.4, 2.4},
      {"roundingPrecision 1.5", R"([{"roundingPrecision":1.5}])", 2.4, 2.4},
      {"roundingPrecision above int range", R"([{"roundingPrecision":9223372036854775808}])", 2.4,
       2.4},
      {"roundingPrecision below int range", R"([{"roundingPrecision":-9223372036854775809}])", 2.4,
       2.4},
      {"number out of double range", R"([{"minPrice":1e400}])", 2.4, 2.4},
      {"one bad rule spoils the array",
       "[" + rule(0, "fixed", 1, "up", 0) + R"(,{"minPrice":"x"}])", 2.4, 2.4},
  };
  for (const auto& c : cases) {
    const double got = PriceCalculator::calculate_price(c.tiers, c.base);
    EXPECT_TRUE(same_double(got, c.want)) << c.name << ": got " << got << ", want " << c.want;
  }
}

TEST(PriceCalculatorTest, AComputedPriceThatIsNotFiniteKeepsTheBasePrice) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    std::string tiers;
    double base;
    TierPrice want;
  };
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
    const TierPrice got = PriceCalculator::calculate(c.tiers, c.base);
    EXPECT_TRUE(same_double(got.price, c.want.price)) << c.name << ": got " << got.price;
    EXPECT_EQ(got.non_finite, c.want.non_finite) << c.name;
    EXPECT_TRUE(same_double(PriceCalculator::calculate_price(c.tiers, c.base), c.want.price))
        << c.name;
  }
}

}  // namespace
}  // namespace kestrova::engine
