#include "engine/cron/schedule.h"

#include <algorithm>

#include <date/date.h>
#include <date/tz.h>

namespace kestrova::engine::cron {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// A schedule that names no existing day (30 February) must not search forever.
constexpr date::years kSearchLimit{5};

bool day_matches(const CalendarFields& fields, date::local_days day) {
  const date::year_month_day ymd(day);
  const bool dom = fields.days_of_month[static_cast<unsigned>(ymd.day())];
  const bool dow = fields.days_of_week[date::weekday(day).c_encoding()];
  if (fields.any_day_of_month || fields.any_day_of_week) return dom && dow;
  return dom || dow;
}

}  // namespace

Schedule::Schedule(const CalendarFields& fields, const date::time_zone* zone)
    : rule_(Calendar{fields, zone}) {}

Schedule::Schedule(std::chrono::nanoseconds interval)
    : rule_(std::max<std::chrono::nanoseconds>(interval, std::chrono::seconds(1))) {}

std::optional<TimePoint> Schedule::next(TimePoint after) const {
  if (const auto* interval = std::get_if<std::chrono::nanoseconds>(&rule_)) {
    const auto step = std::chrono::duration_cast<TimePoint::duration>(*interval);
    // Past the end of what the clock holds the sum would wrap into the past
    // and fire without pause; such a time never comes.
    if (after > TimePoint::max() - step) return std::nullopt;
    return after + step;
  }
  return next_calendar(std::get<Calendar>(rule_), after);
}

// Walks local wall-clock time forward, skipping whole months, days and hours
// that cannot match, and maps each matching minute to the earliest instant
// that shows it.
std::optional<TimePoint> Schedule::next_calendar(const Calendar& calendar, TimePoint after) const {
  const CalendarFields& fields = calendar.fields;
  date::local_time<minutes> local =
      date::floor<minutes>(calendar.zone->to_local(after)) + minutes(1);
  const date::year last_year =
      date::year_month_day(date::floor<date::days>(local)).year() + kSearchLimit;

  while (true) {
    const date::local_days day = date::floor<date::days>(local);
    const date::year_month_day ymd(day);
    if (ymd.year() > last_year) return std::nullopt;
    if (!fields.months[static_cast<unsigned>(ymd.month())]) {
      local = date::local_days(ymd.year() / ymd.month() / 1 + date::months(1));
      continue;
    }
    if (!day_matches(fields, day)) {
      local = day + date::days(1);
      continue;
    }
    const auto time_of_day = local - day;
    const auto hour = std::chrono::floor<hours>(time_of_day);
    if (!fields.hours[hour.count()]) {
      local = day + hour + hours(1);
      continue;
    }
    if (!fields.minutes[(time_of_day - hour).count()]) {
      local += minutes(1);
      continue;
    }
    const date::local_info info = calendar.zone->get_info(local);
    if (info.result == date::local_info::nonexistent) {
      local += minutes(1);
      continue;
    }
    // For an ambiguous time `first` is the earlier of its two offsets.
    const date::sys_seconds instant{local.time_since_epoch() - info.first.offset};
    if (instant <= after) {
      // The first occurrence of a repeated hour, already behind us.
      local += minutes(1);
      continue;
    }
    return instant;
  }
}

}  // namespace kestrova::engine::cron
