#include "common/duration.h"

#include <cstdint>
#include <optional>

namespace kestrova::common {
namespace {

constexpr std::uint64_t kMicrosecond = 1000;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;
constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
constexpr std::string_view kMicroSign = "\u00B5";

// "<value / 10^precision>" with the fraction's trailing zeros (and a point
// with nothing after it) dropped.
std::string with_fraction(std::uint64_t value, int precision) {
  std::string fraction;
  bool significant = false;
  for (int digit = 0; digit < precision; ++digit) {
    const char c = static_cast<char>('0' + value % 10);
    significant = significant || c != '0';
    if (significant) fraction.insert(fraction.begin(), c);
    value /= 10;
  }
  std::string text = std::to_string(value);
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

std::optional<std::uint64_t> unit_nanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00B5s" || unit == "\u03BCs") return kMicrosecond;
  if (unit == "ms") return kMillisecond;
  if (unit == "s") return kSecond;
  if (unit == "m") return kMinute;
  if (unit == "h") return kHour;
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Signed decimal numbers each followed by a unit ("1h30m", "-1.5s", "0"),
// as the settings have always been read; nullopt when the text is not one.
std::optional<std::int64_t> parse_units(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return 0;
  if (text.empty()) return std::nullopt;

  std::uint64_t total = 0;
  while (!text.empty()) {
    if (text[0] != '.' && !is_digit(text[0])) return std::nullopt;
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      if (whole > kLimit / 10) return std::nullopt;
      whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
      if (whole > kLimit) return std::nullopt;
    }
    bool any_digits = i > 0;
    std::uint64_t fraction = 0;
    double scale = 1;
    if (i < text.size() && text[i] == '.') {
      ++i;
      bool overflowed = false;
      for (; i < text.size() && is_digit(text[i]); ++i) {
        any_digits = true;
        if (overflowed) continue;
        // Digits beyond what 63 bits hold cannot change the result.
        if (fraction > (kLimit - 1) / 10) {
          overflowed = true;
          continue;
        }
        const std::uint64_t next = fraction * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (next > kLimit) {
          overflowed = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
    }
    if (!any_digits) return std::nullopt;
    text.remove_prefix(i);

    std::size_t unit_length = 0;
    while (unit_length < text.size() && text[unit_length] != '.' && !is_digit(text[unit_length])) {
      ++unit_length;
    }
    const auto unit = unit_nanos(text.substr(0, unit_length));
    if (!unit) return std::nullopt;
    text.remove_prefix(unit_length);

    if (whole > kLimit / *unit) return std::nullopt;
    whole *= *unit;
    if (fraction > 0) {
      // Double precision is enough here: the fraction of the largest unit
      // is below 3.6e12 ns.
      whole += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                          (static_cast<double>(*unit) / scale));
      if (whole > kLimit) return std::nullopt;
    }
    total += whole;
    if (total > kLimit) return std::nullopt;
  }
  if (negative) return static_cast<std::int64_t>(0 - total);
  if (total > kLimit - 1) return std::nullopt;
  return static_cast<std::int64_t>(total);
}

bool has_unit_letter(std::string_view text) {
  return text.find_first_of("nsumh") != std::string_view::npos ||
         text.find(kMicroSign) != std::string_view::npos;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds d) {
  const bool negative = d.count() < 0;
  // Unsigned so that the most negative duration has a magnitude too.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(d.count()) : static_cast<std::uint64_t>(d.count());

  std::string text;
  if (magnitude == 0) return "0s";
  if (magnitude < kMicrosecond) {
    text = std::to_string(magnitude) + "ns";
  } else if (magnitude < kMillisecond) {
    text = with_fraction(magnitude, 3) + std::string(kMicroSign) + "s";
  } else if (magnitude < kSecond) {
    text = with_fraction(magnitude, 6) + "ms";
  } else {
    const std::uint64_t whole_minutes = magnitude / kMinute;
    text = with_fraction(magnitude % kMinute, 9) + "s";
    if (whole_minutes > 0) {
      text = std::to_string(whole_minutes % 60) + "m" + text;
      if (whole_minutes >= 60) text = std::to_string(whole_minutes / 60) + "h" + text;
    }
  }
  return negative ? "-" + text : text;
}

std::chrono::nanoseconds parse_duration_setting(std::string_view text) {
  // A number without any unit counts as nanoseconds.
  std::optional<std::int64_t> nanos;
  if (has_unit_letter(text)) {
    nanos = parse_units(text);
  } else {
    nanos = parse_units(std::string(text) + "ns");
  }
  return std::chrono::nanoseconds{nanos.value_or(0)};
}

}  // namespace kestrova::common
