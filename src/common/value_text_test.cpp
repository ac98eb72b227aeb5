#include "common/value_text.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kestrova::common {
namespace {

TEST(ValueTextTest, Scalars) {
  struct Case {
    nlohmann::json value;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, "<nil>"},
      {true, "true"},
      {false, "false"},
      {"text with spaces", "text with spaces"},
      {"", ""},
      {-42, "-42"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {100000.0, "100000"},
      {123456.0, "123456"},
      {999999.0, "999999"},
      {1e6, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {123456789.123, "1.23456789123e+08"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {-2.5e-5, "-2.5e-05"},
      {5e-324, "5e-324"},
      {std::nan(""), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_value(c.value), c.want) << c.want;
  }
}

TEST(ValueTextTest, MapsAndListsNest) {
  struct Case {
    nlohmann::json value;
    std::string want;
  };
  const Case cases[] = {
      {nlohmann::json::object(), "map[]"},
      {nlohmann::json::array(), "[]"},
      {nlohmann::json{{"b", nlohmann::json::array()}, {"a", 1}}, "map[a:1 b:[]]"},
      {nlohmann::json::parse(R"(["x", "y z", null, 2.5, [1, [true]]])"),
       "[x y z <nil> 2.5 [1 [true]]]"},
      {nlohmann::json::parse(R"({"skus": ["A-1", "B-2"], "meta": {"z": null, "B": 1e6}, "é": 1})"),
       "map[meta:map[B:1e+06 z:<nil>] skus:[A-1 B-2] é:1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_value(c.value), c.want) << c.want;
  }
}

}  // namespace
}  // namespace kestrova::common
