#include "common/time_text.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <string>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

namespace kestrova::common {
namespace {

using date::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int kFractionDigits = 9;

}  // namespace

namespace {

// date-tz only looks at /etc/localtime, but the process's local zone is the
// one TZ names when it is set (as for every libc time function). A TZ value
// that is not a zone name (a POSIX rule string) falls back to the system zone.
const date::time_zone* look_up_local_zone(const char* tz) {
  if (tz != nullptr) {
    std::string_view name(tz);
    if (name.starts_with(':')) name.remove_prefix(1);
    if (name.empty()) name = "UTC";
    try {
      return date::locate_zone(name);
    } catch (const std::exception&) {
    }
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

}  // namespace

const date::time_zone* local_zone() {
  // A look-up reads /etc/localtime and searches the zone list: too slow for
  // every log line. The answer changes only with TZ, so it is kept per
  // thread for the TZ value it was found for.
  const char* tz = std::getenv("TZ");
  const std::string key = tz == nullptr ? std::string() : std::string("=") + tz;
  thread_local std::string cached_key;
  thread_local const date::time_zone* cached_zone = nullptr;
  if (cached_zone == nullptr || key != cached_key) {
    cached_zone = look_up_local_zone(tz);
    cached_key = key;
  }
  return cached_zone;
}

namespace {

struct CivilTime {
  date::year_month_day ymd;
  date::hh_mm_ss<nanoseconds> clock;
};

CivilTime civil(SysNanos instant, seconds offset) {
  const auto local = instant + offset;
  const auto day = date::floor<days>(local);
  return {date::year_month_day(day), date::hh_mm_ss<nanoseconds>(local - day)};
}

std::string date_and_clock(const CivilTime& t, char date_sep, char between, char clock_sep) {
  return fmt::format("{:04}{}{:02}{}{:02}{}{:02}{}{:02}{}{:02}", static_cast<int>(t.ymd.year()),
                     date_sep, static_cast<unsigned>(t.ymd.month()), date_sep,
                     static_cast<unsigned>(t.ymd.day()), between, t.clock.hours().count(),
                     clock_sep, t.clock.minutes().count(), clock_sep, t.clock.seconds().count());
}

// ".5", ".1234567" or "" for a whole second.
std::string trimmed_fraction(nanoseconds subseconds) {
  if (subseconds.count() == 0) return "";
  std::string digits = fmt::format("{:09}", subseconds.count());
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

std::string offset_text(seconds offset) {
  const char sign = offset < seconds{0} ? '-' : '+';
  const auto minutes_total = std::chrono::abs(std::chrono::duration_cast<minutes>(offset)).count();
  return fmt::format("{}{:02}:{:02}", sign, minutes_total / 60, minutes_total % 60);
}

// A cursor over the text being parsed.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool done() const { return pos_ == text_.size(); }
  bool next_is(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool take(char c) {
    if (!next_is(c)) return false;
    ++pos_;
    return true;
  }
  // Exactly `count` decimal digits.
  std::optional<int> number(int count) {
    if (text_.size() - pos_ < static_cast<std::size_t>(count)) return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }
  // One or more digits read as a fraction of a second; digits past the ninth
  // are below a nanosecond and dropped.
  std::optional<nanoseconds> fraction() {
    std::int64_t value = 0;
    int digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (digits < kFractionDigits) {
        value = value * 10 + (text_[pos_] - '0');
        ++digits;
      }
      ++pos_;
    }
    if (digits == 0) return std::nullopt;
    for (int i = digits; i < kFractionDigits; ++i) value *= 10;
    return nanoseconds{value};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

Result<Timestamp> parse_failure(std::string_view text) {
  return fail(fmt::format("cannot parse \"{}\" as a time", text));
}

}  // namespace

Timestamp to_local(SysNanos instant) {
  const auto info = local_zone()->get_info(date::floor<seconds>(instant));
  return {instant, info.offset};
}

Timestamp now_local() {
  return to_local(std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()));
}

std::string format_catalogue_time(const Timestamp& t) {
  const CivilTime c = civil(t.instant, t.utc_offset);
  return date_and_clock(c, '-', ' ', ':') + trimmed_fraction(c.clock.subseconds()) +
         offset_text(t.utc_offset);
}

Result<Timestamp> parse_catalogue_time(std::string_view text) {
  std::string_view body = text;
  if (body.ends_with('Z')) body.remove_suffix(1);
  Reader in(body);

  const auto year = in.number(4);
  if (!year || !in.take('-')) return parse_failure(text);
  const auto month = in.number(2);
  if (!month || !in.take('-')) return parse_failure(text);
  const auto day = in.number(2);
  if (!day) return parse_failure(text);
  const date::year_month_day ymd{date::year{*year}, date::month(*month), date::day(*day)};
  if (!ymd.ok()) return parse_failure(text);

  int hour = 0;
  int minute = 0;
  int second = 0;
  nanoseconds subseconds{0};
  seconds offset{0};
  if (!in.done()) {
    if (!in.take(' ') && !in.take('T')) return parse_failure(text);
    const auto h = in.number(2);
    if (!h || !in.take(':')) return parse_failure(text);
    const auto m = in.number(2);
    if (!m) return parse_failure(text);
    hour = *h;
    minute = *m;
    if (in.take(':')) {
      const auto s = in.number(2);
      if (!s) return parse_failure(text);
      second = *s;
      if (in.take('.')) {
        const auto f = in.fraction();
        if (!f) return parse_failure(text);
        subseconds = *f;
      }
    }
    if (in.next_is('+') || in.next_is('-')) {
      const int sign = in.take('-') ? -1 : 1;
      in.take('+');
      const auto oh = in.number(2);
      if (!oh || !in.take(':')) return parse_failure(text);
      const auto om = in.number(2);
      if (!om || *oh > 23 || *om > 59) return parse_failure(text);
      offset = sign * (hours{*oh} + minutes{*om});
    }
  }
  if (!in.done() || hour > 23 || minute > 59 || second > 59) return parse_failure(text);

  const SysNanos local =
      date::sys_days(ymd) + hours{hour} + minutes{minute} + seconds{second} + subseconds;
  return Timestamp{local - offset, offset};
}

std::string format_api_time(const Timestamp& t) {
  return date_and_clock(civil(t.instant, seconds{0}), '-', 'T', ':') + "Z";
}

std::string format_rfc3339(const Timestamp& t) {
  const CivilTime c = civil(t.instant, t.utc_offset);
  return date_and_clock(c, '-', 'T', ':') + trimmed_fraction(c.clock.subseconds()) +
         (t.utc_offset == seconds{0} ? "Z" : offset_text(t.utc_offset));
}

std::string format_mail_time(const Timestamp& t) {
  static constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                           "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const CivilTime c = civil(t.instant, t.utc_offset);
  const date::weekday weekday{date::sys_days(c.ymd)};
  const char sign = t.utc_offset < seconds{0} ? '-' : '+';
  const auto offset_minutes =
      std::chrono::abs(std::chrono::duration_cast<minutes>(t.utc_offset)).count();
  return fmt::format(
      "{}, {:02} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", kWeekdays[weekday.c_encoding()],
      static_cast<unsigned>(c.ymd.day()), kMonths[static_cast<unsigned>(c.ymd.month()) - 1],
      static_cast<int>(c.ymd.year()), c.clock.hours().count(), c.clock.minutes().count(),
      c.clock.seconds().count(), sign, offset_minutes / 60, offset_minutes % 60);
}

std::string format_zoned_time(SysNanos instant, const date::time_zone* zone) {
  const auto info = zone->get_info(date::floor<seconds>(instant));
  const CivilTime c = civil(instant, info.offset);
  const char sign = info.offset < seconds{0} ? '-' : '+';
  const auto offset_minutes =
      std::chrono::abs(std::chrono::duration_cast<minutes>(info.offset)).count();
  return date_and_clock(c, '-', ' ', ':') + trimmed_fraction(c.clock.subseconds()) +
         fmt::format(" {}{:02}{:02} {}", sign, offset_minutes / 60, offset_minutes % 60,
                     info.abbrev);
}

std::string format_log_time(SysNanos instant) {
  return date_and_clock(civil(instant, to_local(instant).utc_offset), '/', ' ', ':');
}

std::string format_backup_time(SysNanos instant) {
  const CivilTime c = civil(instant, seconds{0});
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(c.clock.subseconds());
  return date_and_clock(c, '-', 'T', '-') + fmt::format(".{:03}", millis.count());
}

}  // namespace kestrova::common
