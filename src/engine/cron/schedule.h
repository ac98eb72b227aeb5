#pragma once
// When a cron job is due: either wall-clock minutes in a time zone (the five
// fields of an expression) or a fixed interval after a given time.

#include <bitset>
#include <chrono>
#include <optional>
#include <variant>

namespace date {
class time_zone;
}  // namespace date

namespace kestrova::engine::cron {

using TimePoint = std::chrono::system_clock::time_point;

// The values each field allows. Days of week count from 0 = Sunday.
struct CalendarFields {
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days_of_month;  // bits 1-31
  std::bitset<13> months;         // bits 1-12
  std::bitset<7> days_of_week;
  // A field written as "*" or "?". When both day fields are restricted, a
  // day matches if either does; otherwise both must.
  bool any_day_of_month = false;
  bool any_day_of_week = false;
};

class Schedule {
 public:
  // Fires at every wall-clock minute in `zone` that `fields` allows. `zone`
  // must outlive the schedule (zones of the tz database always do).
  Schedule(const CalendarFields& fields, const date::time_zone* zone);
  // Fires `interval` after the time it is asked about; intervals below one
  // second count as one second.
  explicit Schedule(std::chrono::nanoseconds interval);

  // The first fire time strictly after `after`, or none within five years
  // (none also when an interval would pass the end of the clock's range).
  // A wall-clock time that a daylight-saving change skips does not fire; one
  // that occurs twice fires only at its first occurrence.
  std::optional<TimePoint> next(TimePoint after) const;

 private:
  struct Calendar {
    CalendarFields fields;
    const date::time_zone* zone;
  };
  std::optional<TimePoint> next_calendar(const Calendar& calendar, TimePoint after) const;

  std::variant<Calendar, std::chrono::nanoseconds> rule_;
};

}  // namespace kestrova::engine::cron
