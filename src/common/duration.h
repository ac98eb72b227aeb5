#pragma once
// Durations as the system prints and reads them.

#include <chrono>
#include <string>
#include <string_view>

namespace kestrova::common {

// "1.5s", "850µs", "1m2.5s", "1h0m0s", "0s", "-2ms": the largest unit first,
// fraction without trailing zeros.
std::string format_duration(std::chrono::nanoseconds d);

// Settings form: "15s", "2m", "1h30m", "1.5h", "300ms", "2us", "2µs", "-1m";
// a bare number counts as nanoseconds; anything else is 0.
std::chrono::nanoseconds parse_duration_setting(std::string_view text);

}  // namespace kestrova::common
