/*
 * Turns feed text into numbers with std::from_chars, which ignores the locale, and gives 0 for
 * whatever does not parse to its last character.
 */
#include "sources/aw_narzedzia_xml/feed_numbers.h"

#include <charconv>
#include <cmath>
#include <string>

namespace kestrova::sources {
namespace {

// from_chars reads a leading '-' but never a '+'; a '+' is allowed once, in
// front of a digit or point.
std::string_view without_plus(std::string_view text) {
  // A lone "+" and texts such as "+-5" stay as they are, so from_chars refuses them and they read
  // as 0.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
    return text.substr(1);
  }
  return text;
}

}  // namespace

double parse_feed_decimal(std::string_view text) {
  std::string normalised(without_plus(text));
  for (char& c : normalised) {
    // Two separators do not pass: "1.234,5" becomes "1.234.5", parsing stops at the second point
    // and the result is 0.
    if (c == ',') c = '.';
  }
  double value = 0;
  const char* end = normalised.data() + normalised.size();
  const auto [stop, error] = std::from_chars(normalised.data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value)) return 0;
  return value;
}

std::int64_t parse_feed_integer(std::string_view text) {
  text = without_plus(text);
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return 0;
  return value;
}

}  // namespace kestrova::sources
