#include "engine/cron/parser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <exception>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <date/tz.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/duration.h"
#include "common/time_text.h"

namespace kestrova::engine::cron {
namespace {

constexpr std::size_t kFieldCount = 5;

constexpr std::array<std::string_view, 12> kMonthNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 7> kDayNames = {"SUN", "MON", "TUE", "WED",
                                                       "THU", "FRI", "SAT"};

struct FieldBounds {
  int min;
  int max;
  // Names for the values from `min` on, or empty.
  std::span<const std::string_view> names;
};

constexpr FieldBounds kMinuteBounds{0, 59, {}};
constexpr FieldBounds kHourBounds{0, 23, {}};
constexpr FieldBounds kDayOfMonthBounds{1, 31, {}};
constexpr FieldBounds kMonthBounds{1, 12, kMonthNames};
constexpr FieldBounds kDayOfWeekBounds{0, 6, kDayNames};

const std::pair<std::string_view, std::string_view> kDescriptors[] = {
    {"@yearly", "0 0 1 1 *"}, {"@annually", "0 0 1 1 *"}, {"@monthly", "0 0 1 * *"},
    {"@weekly", "0 0 * * 0"}, {"@daily", "0 0 * * *"},    {"@midnight", "0 0 * * *"},
    {"@hourly", "0 * * * *"},
};

constexpr std::string_view kEvery = "@every";
constexpr std::chrono::nanoseconds kShortestInterval = std::chrono::seconds(1);
constexpr std::chrono::nanoseconds kLongestInterval = std::chrono::hours(24 * 365);
constexpr std::string_view kSpaces = " \t";

std::string_view trim(std::string_view text) {
  const auto begin = text.find_first_not_of(kSpaces);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpaces) - begin + 1);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  while (!(text = trim(text)).empty()) {
    const auto end = std::min(text.find_first_of(kSpaces), text.size());
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return fields;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
}

// One value of a field: a number or, where the field has them, a name.
Result<int> parse_value(std::string_view text, const FieldBounds& bounds, std::string_view field) {
  if (text.empty()) return fail(fmt::format("missing value: {}", field));
  for (std::size_t i = 0; i < bounds.names.size(); ++i) {
    if (equals_ignoring_case(text, bounds.names[i])) return bounds.min + static_cast<int>(i);
  }
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return fail(fmt::format("invalid value \"{}\": {}", text, field));
  }
  return value;
}

// One list item: "*", "?", "a", "a-b", each optionally followed by "/step".
Status parse_item(std::string_view item, const FieldBounds& bounds, std::string_view field,
                  std::vector<bool>& allowed) {
  const auto range_and_step = split(item, '/');
  if (range_and_step.size() > 2) return fail(fmt::format("too many slashes: {}", field));
  const auto low_and_high = split(range_and_step[0], '-');
  if (low_and_high.size() > 2) return fail(fmt::format("too many hyphens: {}", field));

  int start = bounds.min;
  int end = bounds.max;
  if (low_and_high[0] != "*" && low_and_high[0] != "?") {
    auto low = parse_value(low_and_high[0], bounds, field);
    if (!low) return fail(low.error());
    start = end = *low;
    if (low_and_high.size() == 2) {
      auto high = parse_value(low_and_high[1], bounds, field);
      if (!high) return fail(high.error());
      end = *high;
    }
  } else if (low_and_high.size() == 2) {
    return fail(fmt::format("invalid range: {}", field));
  }

  int step = 1;
  if (range_and_step.size() == 2) {
    auto parsed = parse_value(range_and_step[1], FieldBounds{0, 0, {}}, field);
    if (!parsed) return fail(parsed.error());
    step = *parsed;
    if (step <= 0) return fail(fmt::format("step of range should be a positive number: {}", field));
    // "a/n" runs from a to the field's maximum.
    if (low_and_high.size() == 1 && start == end) end = bounds.max;
  }

  if (start < bounds.min) {
    return fail(
        fmt::format("beginning of range ({}) below minimum ({}): {}", start, bounds.min, field));
  }
  if (end > bounds.max) {
    return fail(fmt::format("end of range ({}) above maximum ({}): {}", end, bounds.max, field));
  }
  if (start > end) {
    return fail(
        fmt::format("beginning of range ({}) beyond end of range ({}): {}", start, end, field));
  }
  // Counted wide: a step near the int maximum must not overflow.
  for (long long value = start; value <= end; value += step) allowed[value] = true;
  return {};
}

template <std::size_t N>
Status parse_field(std::string_view field, const FieldBounds& bounds, std::bitset<N>& out) {
  std::vector<bool> allowed(N, false);
  for (std::string_view item : split(field, ',')) {
    if (auto status = parse_item(item, bounds, field, allowed); !status) return status;
  }
  for (std::size_t value = 0; value < N; ++value) out[value] = allowed[value];
  return {};
}

bool is_any(std::string_view field) { return field == "*" || field == "?"; }

Result<Schedule> parse_fields(std::string_view text, const date::time_zone* zone) {
  const auto fields = split_fields(text);
  if (fields.size() != kFieldCount) {
    return fail(fmt::format("expected exactly {} fields, found {}: [{}]", kFieldCount,
                            fields.size(), fmt::join(fields, " ")));
  }
  CalendarFields calendar;
  Status status = parse_field(fields[0], kMinuteBounds, calendar.minutes);
  if (status) status = parse_field(fields[1], kHourBounds, calendar.hours);
  if (status) status = parse_field(fields[2], kDayOfMonthBounds, calendar.days_of_month);
  if (status) status = parse_field(fields[3], kMonthBounds, calendar.months);
  if (status) status = parse_field(fields[4], kDayOfWeekBounds, calendar.days_of_week);
  if (!status) return fail(status.error());
  calendar.any_day_of_month = is_any(fields[2]);
  calendar.any_day_of_week = is_any(fields[4]);
  return Schedule(calendar, zone);
}

Result<Schedule> parse_every(std::string_view descriptor) {
  const std::string_view text = trim(descriptor.substr(kEvery.size()));
  // Every unit (ns, us, ms, s, m, h) has an ASCII letter; a bare number would
  // otherwise be read as nanoseconds.
  const bool has_unit = std::ranges::any_of(
      text, [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
  const auto interval =
      has_unit ? common::parse_duration_setting(text) : std::chrono::nanoseconds(0);
  if (interval <= std::chrono::nanoseconds(0)) {
    return fail(fmt::format(
        "failed to parse duration {}: expected a positive duration such as 30m or 1h30m",
        descriptor));
  }
  // Shorter intervals would hammer the shop; longer ones come near the end of
  // what the clock can count and are better written as a calendar schedule.
  if (interval < kShortestInterval || interval > kLongestInterval) {
    return fail(fmt::format("interval out of range {}: expected between 1s and 8760h (one year)",
                            descriptor));
  }
  return Schedule(interval);
}

Result<Schedule> parse_descriptor(std::string_view descriptor, const date::time_zone* zone) {
  if (descriptor == kEvery || descriptor.starts_with(std::string(kEvery) + " ") ||
      descriptor.starts_with(std::string(kEvery) + "\t")) {
    return parse_every(descriptor);
  }
  for (const auto& [name, fields] : kDescriptors) {
    if (descriptor == name) return parse_fields(fields, zone);
  }
  return fail(fmt::format("unrecognized descriptor: {}", descriptor));
}

// Splits off a leading "CRON_TZ=<zone>" or "TZ=<zone>" and resolves the zone.
Result<const date::time_zone*> take_zone(std::string_view& text) {
  std::string_view name;
  for (std::string_view prefix : {"CRON_TZ=", "TZ="}) {
    if (!text.starts_with(prefix)) continue;
    const auto end = std::min(text.find_first_of(kSpaces), text.size());
    name = text.substr(prefix.size(), end - prefix.size());
    text = trim(text.substr(end));
    try {
      return date::locate_zone(name);
    } catch (const std::exception&) {
      return fail(fmt::format("provided bad location {}: unknown time zone {}", name, name));
    }
  }
  return common::local_zone();
}

}  // namespace

Result<Schedule> parse(std::string_view expression) {
  std::string_view text = trim(expression);
  if (text.empty()) return fail("empty cron expression");
  auto zone = take_zone(text);
  if (!zone) return fail(zone.error());
  if (text.starts_with('@')) return parse_descriptor(text, *zone);
  return parse_fields(text, *zone);
}

}  // namespace kestrova::engine::cron
