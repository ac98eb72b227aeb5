#include "common/time_text.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <date/tz.h>
#include <gtest/gtest.h>

namespace kestrova::common {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

SysNanos at(year_month_day day, nanoseconds since_midnight) {
  return SysNanos(sys_days(day)) + since_midnight;
}

// Sets TZ for one test and puts the previous value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    set(zone);
  }
  ~ScopedTimeZone() { set(saved_ ? saved_->c_str() : nullptr); }

 private:
  static void set(const char* zone) {
    if (zone == nullptr) {
      unsetenv("TZ");
    } else {
      setenv("TZ", zone, 1);
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST(TimeTextTest, FormatsEveryForm) {
  const auto half_past = at(2026y / July / 1, 12h + 5min + 9s + 500ms);
  const auto whole = at(2026y / July / 1, 12h + 5min + 9s);
  const auto fine = at(2025y / March / 14, 7h + 5min + 9s + 123456700ns);
  const auto early = at(1999y / December / 31, 23h + 59min + 59s + 999999999ns);

  EXPECT_EQ(format_catalogue_time({half_past, 2h}), "2026-07-01 14:05:09.5+02:00");
  EXPECT_EQ(format_catalogue_time({whole, 0s}), "2026-07-01 12:05:09+00:00");
  EXPECT_EQ(format_catalogue_time({fine, -(5h + 30min)}), "2025-03-14 01:35:09.1234567-05:30");
  EXPECT_EQ(format_catalogue_time({early, 1h}), "2000-01-01 00:59:59.999999999+01:00");

  EXPECT_EQ(format_api_time({half_past, 2h}), "2026-07-01T12:05:09Z");
  EXPECT_EQ(format_api_time({early, 1h}), "1999-12-31T23:59:59Z");

  EXPECT_EQ(format_rfc3339({fine, 1h}), "2025-03-14T08:05:09.1234567+01:00");
  EXPECT_EQ(format_rfc3339({fine, 0s}), "2025-03-14T07:05:09.1234567Z");
  EXPECT_EQ(format_rfc3339({whole, -3h}), "2026-07-01T09:05:09-03:00");

  EXPECT_EQ(format_mail_time({half_past, 2h}), "Wed, 01 Jul 2026 14:05:09 +0200");
  EXPECT_EQ(format_mail_time({fine, -(5h + 30min)}), "Fri, 14 Mar 2025 01:35:09 -0530");
  EXPECT_EQ(format_mail_time({early, 1h}), "Sat, 01 Jan 2000 00:59:59 +0100");

  EXPECT_EQ(format_backup_time(fine), "2025-03-14T07-05-09.123");
  EXPECT_EQ(format_backup_time(whole), "2026-07-01T12-05-09.000");
}

TEST(TimeTextTest, ZonedTimeNamesOffsetAndAbbreviation) {
  const auto* warsaw = date::locate_zone("Europe/Warsaw");
  const auto* utc = date::locate_zone("UTC");
  EXPECT_EQ(format_zoned_time(at(2026y / July / 1, 12h + 5min + 9s + 500ms), warsaw),
            "2026-07-01 14:05:09.5 +0200 CEST");
  EXPECT_EQ(format_zoned_time(at(2026y / January / 31, 23h + 30min), warsaw),
            "2026-02-01 00:30:00 +0100 CET");
  EXPECT_EQ(format_zoned_time(at(2025y / March / 14, 7h + 123456789ns), utc),
            "2025-03-14 07:00:00.123456789 +0000 UTC");
  EXPECT_EQ(format_zoned_time(at(2025y / March / 14, 7h), date::locate_zone("America/St_Johns")),
            "2025-03-14 04:30:00 -0230 NDT");
}

TEST(TimeTextTest, ParsesCatalogueTexts) {
  struct Case {
    std::string text;
    SysNanos instant;
    seconds offset;
  };
  const auto base = at(2026y / July / 1, 12h + 5min + 9s);
  const Case cases[] = {
      {"2026-07-01 14:05:09.5+02:00", base + 500ms, 2h},
      {"2026-07-01 14:05:09+02:00", base, 2h},
      {"2026-07-01 12:05:09", base, 0s},
      {"2026-07-01T12:05:09Z", base, 0s},
      {"2026-07-01T12:05:09.123456789123Z", base + 123456789ns, 0s},
      {"2026-07-01 07:35:09.000000001-04:30", base + 1ns, -(4h + 30min)},
      {"2026-07-01 12:05", base - 9s, 0s},
      {"2026-07-01", at(2026y / July / 1, 0ns), 0s},
  };
  for (const auto& c : cases) {
    const auto got = parse_catalogue_time(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->instant, c.instant) << c.text;
    EXPECT_EQ(got->utc_offset, c.offset) << c.text;
  }
}

TEST(TimeTextTest, RefusesMalformedTimes) {
  for (const std::string text :
       {"", "2026-07-01 12:05:09 ", "2026-7-01 12:05:09", "2026-02-30 12:00:00",
        "2026-07-01 24:00:00", "2026-07-01 12:60:00", "2026-07-01 12:05:09.",
        "2026-07-01 12:05:09+0200", "2026-07-01 12:05:09+02:00Zjunk", "yesterday",
        "2026-07-01X12:05:09"}) {
    const auto got = parse_catalogue_time(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_NE(got.error().message().find(text), std::string::npos) << got.error().message();
  }
}

TEST(TimeTextTest, CatalogueTextRoundTripKeepsOffset) {
  for (const std::string text : {"2026-07-01 14:05:09.5+02:00", "2025-01-31 23:59:59-08:00",
                                 "2026-07-01 12:05:09.000000001+00:00"}) {
    const auto parsed = parse_catalogue_time(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(format_catalogue_time(*parsed), text);
  }
}

TEST(TimeTextTest, LocalTimeFollowsTzVariable) {
  ScopedTimeZone zone("Europe/Warsaw");
  const auto summer = at(2026y / July / 1, 9h + 9min + 26s + 700ms);
  const auto winter = at(2026y / January / 15, 9h + 9min + 26s);

  EXPECT_EQ(to_local(summer).utc_offset, 2h);
  EXPECT_EQ(to_local(winter).utc_offset, 1h);
  EXPECT_EQ(format_log_time(summer), "2026/07/01 11:09:26");
  EXPECT_EQ(format_log_time(winter), "2026/01/15 10:09:26");
  EXPECT_EQ(format_catalogue_time(to_local(summer)), "2026-07-01 11:09:26.7+02:00");
  // The backup stamp is UTC whatever the local zone.
  EXPECT_EQ(format_backup_time(summer), "2026-07-01T09-09-26.700");

  ScopedTimeZone colon_form(":America/New_York");
  EXPECT_EQ(now_local().utc_offset, to_local(now_local().instant).utc_offset);
  EXPECT_EQ(to_local(winter).utc_offset, -5h);
}

}  // namespace
}  // namespace kestrova::common
