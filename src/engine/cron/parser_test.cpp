#include "engine/cron/parser.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::engine::cron {
namespace {

TEST(CronParserTest, RejectsWithReason) {
  struct Case {
    std::string expression;
    std::string want;
  };
  const Case cases[] = {
      {"0 0 * * * *", "expected exactly 5 fields, found 6: [0 0 * * * *]"},
      {"* * * *", "expected exactly 5 fields, found 4: [* * * *]"},
      {"", "empty cron expression"},
      {"   ", "empty cron expression"},
      {"*/0 * * * *", "step of range should be a positive number: */0"},
      {"60 * * * *", "end of range (60) above maximum (59): 60"},
      {"0,60 * * * *", "end of range (60) above maximum (59): 0,60"},
      {"* 24 * * *", "end of range (24) above maximum (23): 24"},
      {"* * 0 * *", "beginning of range (0) below minimum (1): 0"},
      {"* * * 13 *", "end of range (13) above maximum (12): 13"},
      {"* * * * 7", "end of range (7) above maximum (6): 7"},
      {"1-0 * * * *", "beginning of range (1) beyond end of range (0): 1-0"},
      {"* * * * SAT-SUN", "beginning of range (6) beyond end of range (0): SAT-SUN"},
      {"a-b * * * *", "invalid value \"a\": a-b"},
      {"*/ * * * *", "missing value: */"},
      {",5 * * * *", "missing value: ,5"},
      {"-5 * * * *", "missing value: -5"},
      {"1-2-3 * * * *", "too many hyphens: 1-2-3"},
      {"*/2/3 * * * *", "too many slashes: */2/3"},
      {"*-5 * * * *", "invalid range: *-5"},
      {"MON * * * *", "invalid value \"MON\": MON"},
      {"* * * FOO *", "invalid value \"FOO\": FOO"},
      {"99999999999 * * * *", "invalid value \"99999999999\": 99999999999"},
      {"@every 0s",
       "failed to parse duration @every 0s: expected a positive duration such as 30m or 1h30m"},
      {"@every -1m",
       "failed to parse duration @every -1m: expected a positive duration such as 30m or 1h30m"},
      {"@every 5",
       "failed to parse duration @every 5: expected a positive duration such as 30m or 1h30m"},
      {"@every soon",
       "failed to parse duration @every soon: expected a positive duration such as 30m or 1h30m"},
      {"@every",
       "failed to parse duration @every: expected a positive duration such as 30m or 1h30m"},
      // Outside one second to one year; the long one overflowed the clock.
      {"@every 500ms",
       "interval out of range @every 500ms: expected between 1s and 8760h (one year)"},
      {"@every 8760h1s",
       "interval out of range @every 8760h1s: expected between 1s and 8760h (one year)"},
      {"@every 2562047h",
       "interval out of range @every 2562047h: expected between 1s and 8760h (one year)"},
      {"61 * * * *", "end of range (61) above maximum (59): 61"},
      {"@bogus", "unrecognized descriptor: @bogus"},
      {"@daily 5", "unrecognized descriptor: @daily 5"},
      {"CRON_TZ=Nowhere/City * * * * *",
       "provided bad location Nowhere/City: unknown time zone Nowhere/City"},
      {"TZ=Europe/Warsaw 0 0 * * * *", "expected exactly 5 fields, found 6: [0 0 * * * *]"},
  };
  for (const auto& c : cases) {
    auto schedule = parse(c.expression);
    ASSERT_FALSE(schedule.has_value()) << "accepted: \"" << c.expression << "\"";
    EXPECT_EQ(schedule.error().message(), c.want) << c.expression;
  }
}

TEST(CronParserTest, LargeStepKeepsOnlyTheStart) {
  auto schedule = parse("CRON_TZ=UTC */2147483647 * * * *");
  ASSERT_TRUE(schedule.has_value()) << schedule.error().message();
  const TimePoint start =
      std::chrono::sys_days(std::chrono::year(2024) / 1 / 1) + std::chrono::minutes(1);
  EXPECT_EQ(schedule->next(start),
            std::chrono::sys_days(std::chrono::year(2024) / 1 / 1) + std::chrono::hours(1));
}

}  // namespace
}  // namespace kestrova::engine::cron
