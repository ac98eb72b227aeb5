#include "engine/cron/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <date/date.h>

#include "engine/cron/parser.h"

namespace kestrova::engine::cron {
namespace {

// "2024-10-27T02:30+02:00", seconds optional.
TimePoint at(const std::string& text) {
  for (const char* format : {"%FT%T%Ez", "%FT%R%Ez"}) {
    std::istringstream in(text);
    date::sys_seconds instant;
    in >> date::parse(format, instant);
    if (!in.fail()) return instant;
  }
  ADD_FAILURE() << "bad time in test: " << text;
  return {};
}

std::string text_of(std::optional<TimePoint> instant) {
  if (!instant) return "none";
  return date::format("%FT%TZ", date::floor<std::chrono::milliseconds>(*instant));
}

TEST(ScheduleTest, NextFireTimes) {
  struct Case {
    std::string expression;
    std::string zone;  // empty: the expression as written
    std::string start;
    std::vector<std::string> want;  // successive fire times; none listed: never fires
  };
  const Case cases[] = {
      {"*/5 * * * *",
       "UTC",
       "2024-05-10T10:02:30+00:00",
       {"2024-05-10T10:05+00:00", "2024-05-10T10:10+00:00", "2024-05-10T10:15+00:00"}},
      {"*/5 * * * *", "UTC", "2024-05-10T10:05+00:00", {"2024-05-10T10:10+00:00"}},
      {"0,30 9,17 * * *",
       "UTC",
       "2024-05-10T09:10+00:00",
       {"2024-05-10T09:30+00:00", "2024-05-10T17:00+00:00", "2024-05-10T17:30+00:00",
        "2024-05-11T09:00+00:00"}},
      {"10-40/15 * * * *",
       "UTC",
       "2024-05-10T10:00+00:00",
       {"2024-05-10T10:10+00:00", "2024-05-10T10:25+00:00", "2024-05-10T10:40+00:00",
        "2024-05-10T11:10+00:00"}},
      {"45/5 0 * * *",
       "UTC",
       "2024-05-10T00:00+00:00",
       {"2024-05-10T00:45+00:00", "2024-05-10T00:50+00:00", "2024-05-10T00:55+00:00",
        "2024-05-11T00:45+00:00"}},
      {"0 9-17/4 * * *",
       "UTC",
       "2024-05-10T09:00+00:00",
       {"2024-05-10T13:00+00:00", "2024-05-10T17:00+00:00", "2024-05-11T09:00+00:00"}},
      // Names, any case; Friday 2024-05-10.
      {"30 8 * * mon-FRI",
       "UTC",
       "2024-05-10T09:00+00:00",
       {"2024-05-13T08:30+00:00", "2024-05-14T08:30+00:00"}},
      {"0 0 1 jan,Jul ?",
       "UTC",
       "2024-02-01T00:00+00:00",
       {"2024-07-01T00:00+00:00", "2025-01-01T00:00+00:00"}},
      // Both day fields restricted: the 13th or a Friday (October 2024: the
      // 13th is a Sunday).
      {"0 0 13 * 5",
       "UTC",
       "2024-10-01T00:00+00:00",
       {"2024-10-04T00:00+00:00", "2024-10-11T00:00+00:00", "2024-10-13T00:00+00:00",
        "2024-10-18T00:00+00:00"}},
      // One of them "*" or "?": both must match.
      {"0 0 * * FRI",
       "UTC",
       "2024-10-01T00:00+00:00",
       {"2024-10-04T00:00+00:00", "2024-10-11T00:00+00:00", "2024-10-18T00:00+00:00"}},
      {"0 0 13 ? *",
       "UTC",
       "2024-10-01T00:00+00:00",
       {"2024-10-13T00:00+00:00", "2024-11-13T00:00+00:00"}},
      {"0 0 31 * *",
       "UTC",
       "2024-04-01T00:00+00:00",
       {"2024-05-31T00:00+00:00", "2024-07-31T00:00+00:00"}},
      {"0 0 29 2 *", "UTC", "2024-03-01T00:00+00:00", {"2028-02-29T00:00+00:00"}},
      {"0 0 30 2 *", "UTC", "2024-03-01T00:00+00:00", {}},
      // Descriptors; 2024-05-15 is a Wednesday.
      {"@hourly",
       "UTC",
       "2024-05-15T10:15+00:00",
       {"2024-05-15T11:00+00:00", "2024-05-15T12:00+00:00"}},
      {"@daily",
       "UTC",
       "2024-05-15T10:15+00:00",
       {"2024-05-16T00:00+00:00", "2024-05-17T00:00+00:00"}},
      {"@midnight", "UTC", "2024-05-15T10:15+00:00", {"2024-05-16T00:00+00:00"}},
      {"@weekly",
       "UTC",
       "2024-05-15T10:15+00:00",
       {"2024-05-19T00:00+00:00", "2024-05-26T00:00+00:00"}},
      {"@monthly",
       "UTC",
       "2024-05-15T10:15+00:00",
       {"2024-06-01T00:00+00:00", "2024-07-01T00:00+00:00"}},
      {"@yearly",
       "UTC",
       "2024-05-15T10:15+00:00",
       {"2025-01-01T00:00+00:00", "2026-01-01T00:00+00:00"}},
      {"@annually", "UTC", "2024-05-15T10:15+00:00", {"2025-01-01T00:00+00:00"}},
      {"@every 1h30m",
       "UTC",
       "2024-05-15T10:00:07+00:00",
       {"2024-05-15T11:30:07+00:00", "2024-05-15T13:00:07+00:00"}},
      {"@every 1s", "UTC", "2024-05-15T10:00:00+00:00", {"2024-05-15T10:00:01+00:00"}},
      {"@every 8760h", "UTC", "2024-05-15T10:00:00+00:00", {"2025-05-15T10:00:00+00:00"}},
      // Warsaw, spring forward on 2024-03-31 (02:00 CET -> 03:00 CEST): 02:30
      // does not exist that day.
      {"30 2 * * *",
       "Europe/Warsaw",
       "2024-03-30T00:00+01:00",
       {"2024-03-30T02:30+01:00", "2024-04-01T02:30+02:00"}},
      {"0 * * * *",
       "Europe/Warsaw",
       "2024-03-31T00:30+01:00",
       {"2024-03-31T01:00+01:00", "2024-03-31T03:00+02:00", "2024-03-31T04:00+02:00"}},
      // Fall back on 2024-10-27 (03:00 CEST -> 02:00 CET): the repeated hour
      // fires at its first occurrence only.
      {"30 2 * * *",
       "Europe/Warsaw",
       "2024-10-26T00:00+02:00",
       {"2024-10-26T02:30+02:00", "2024-10-27T02:30+02:00", "2024-10-28T02:30+01:00"}},
      {"0 * * * *",
       "Europe/Warsaw",
       "2024-10-27T01:30+02:00",
       {"2024-10-27T02:00+02:00", "2024-10-27T03:00+01:00", "2024-10-27T04:00+01:00"}},
      {"*/20 * * * *", "Europe/Warsaw", "2024-10-27T02:30+01:00", {"2024-10-27T03:00+01:00"}},
      {"CRON_TZ=America/New_York 0 9 * * *",
       "",
       "2024-07-01T00:00+00:00",
       {"2024-07-01T09:00-04:00", "2024-07-02T09:00-04:00"}},
      {"TZ=Asia/Tokyo 0 9 * * *", "", "2024-07-01T00:00+00:00", {"2024-07-02T09:00+09:00"}},
      {"CRON_TZ=Europe/Warsaw @daily", "", "2024-01-10T12:00+00:00", {"2024-01-11T00:00+01:00"}},
  };
  for (const auto& c : cases) {
    const std::string expression =
        c.zone.empty() ? c.expression : "CRON_TZ=" + c.zone + " " + c.expression;
    auto schedule = parse(expression);
    ASSERT_TRUE(schedule.has_value()) << expression << ": " << schedule.error().message();
    std::vector<std::string> got;
    std::optional<TimePoint> instant = at(c.start);
    for (std::size_t i = 0; i < std::max<std::size_t>(c.want.size(), 1); ++i) {
      instant = schedule->next(*instant);
      got.push_back(text_of(instant));
      if (!instant) break;
    }
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back(text_of(at(w)));
    if (want.empty()) want.push_back("none");
    EXPECT_EQ(got, want) << expression << " from " << c.start;
  }
}

// Without a zone prefix the process's zone applies, named by TZ when set.
TEST(ScheduleTest, LocalZoneFollowsTz) {
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("TZ", "Asia/Tokyo", 1);
  auto schedule = parse("0 9 * * *");
  if (previous) {
    setenv("TZ", previous->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  ASSERT_TRUE(schedule.has_value());
  EXPECT_EQ(text_of(schedule->next(at("2024-07-01T00:00+00:00"))),
            text_of(at("2024-07-02T09:00+09:00")));
}

}  // namespace
}  // namespace kestrova::engine::cron
