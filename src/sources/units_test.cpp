#include "sources/units.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::sources {
namespace {

struct Case {
  std::string unit;
  double expected;  // for a value of 10
};

TEST(UnitsTest, ConvertsEverySpellingOfMassToKilograms) {
  const std::vector<Case> cases = {
      {"g", 0.01},      {"gram", 0.01},       {"grams", 0.01},
      {"kg", 10},       {"kilogram", 10},     {"kilograms", 10},
      {"lb", 4.53592},  {"pound", 4.53592},   {"pounds", 4.53592},
      {"oz", 0.283495}, {"ounce", 0.283495},  {"ounces", 0.283495},
      {"", 10},         {" \tGRAMS\n", 0.01}, {"   ", 10},
      {"tonne", 10},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(convert_to_kg(c.unit, 10), c.expected) << c.unit;
}

TEST(UnitsTest, ConvertsEverySpellingOfLengthToCentimetres) {
  const std::vector<Case> cases = {
      {"mm", 1},          {"millimeter", 1},   {"millimeters", 1}, {"cm", 10},
      {"centimeter", 10}, {"centimeters", 10}, {"m", 1000},        {"meter", 1000},
      {"meters", 1000},   {"in", 25.4},        {"inch", 25.4},     {"inches", 25.4},
      {"ft", 304.8},      {"foot", 304.8},     {"feet", 304.8},    {"", 10},
      {" MM ", 1},        {"millimetre", 10},  {"metres", 10},     {"dm", 10},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(convert_to_cm(c.unit, 10), c.expected) << c.unit;
}

}  // namespace
}  // namespace kestrova::sources
