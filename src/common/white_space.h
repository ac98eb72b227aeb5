#pragma once
// White space as the C locale's isspace knows it.

#include <string_view>

namespace kestrova::common {

inline constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// `text` without leading and trailing white space.
constexpr std::string_view trim_white_space(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace kestrova::common
