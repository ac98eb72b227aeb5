#include "common/duration.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kestrova::common {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(DurationTest, FormatsLargestUnitFirst) {
  struct Case {
    nanoseconds value;
    std::string want;
  };
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00B5s"},
      {850us, "850\u00B5s"},
      {1500ns, "1.5\u00B5s"},
      {2ms, "2ms"},
      {1234567ns, "1.234567ms"},
      {1500ms, "1.5s"},
      {1s + 1ns, "1.000000001s"},
      {62500ms, "1m2.5s"},
      {1h, "1h0m0s"},
      {2h + 30min, "2h30m0s"},
      {-1500ms, "-1.5s"},
      {-2ms, "-2ms"},
      {nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
      {nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_duration(c.value), c.want) << c.want;
  }
}

TEST(DurationTest, ParsesSettingText) {
  struct Case {
    std::string text;
    nanoseconds want;
  };
  const Case cases[] = {
      {"15s", 15s},
      {"2m", 2min},
      {"1h30m", 1h + 30min},
      {"1.5h", 90min},
      {"300ms", 300ms},
      {"2us", 2us},
      {"2\u00B5s", 2us},
      {"2\u03BCs", 2us},
      {"-1m", -1min},
      {"+1s", 1s},
      {"0", 0ns},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {".5s", 500ms},
      {"1.s", 1s},
      {"1.0000000001s", 1s},
      {"2562047h47m16.854775807s", nanoseconds(std::numeric_limits<std::int64_t>::max())},
      {"-2562047h47m16.854775808s", nanoseconds(std::numeric_limits<std::int64_t>::min())},
      // Without a unit the number is nanoseconds.
      {"1500", 1500ns},
      {"-7", -7ns},
      // Anything unparsable is zero.
      {"", 0ns},
      {"fast", 0ns},
      {"15", 15ns},
      {"15 s", 0ns},
      {"15x", 0ns},
      {"1.5.2s", 0ns},
      {".s", 0ns},
      {"s", 0ns},
      {"1h-30m", 0ns},
      {"2562047h47m16.854775808s", 0ns},
      {"99999999999999999999ns", 0ns},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_duration_setting(c.text), c.want) << c.text;
  }
}

TEST(DurationTest, FormattedTextParsesBack) {
  for (const nanoseconds d :
       std::initializer_list<nanoseconds>{1ns, 850us, 62500ms, -(2h + 30min + 1ns), 36h + 1ms}) {
    EXPECT_EQ(parse_duration_setting(format_duration(d)), d) << format_duration(d);
  }
}

}  // namespace
}  // namespace kestrova::common
