#pragma once
// Numbers as the feed writes them.

#include <cstdint>
#include <string_view>

namespace kestrova::sources {

// A decimal with "," or "." as the point ("1,5", "100.00", "-2", "1e3"); the
// whole text must be the number. Anything else — empty text, spaces, a
// currency or percent sign, thousands separators — reads as 0, and so do
// texts that only name a non-finite value ("NaN", "Inf") or overflow.
double parse_feed_decimal(std::string_view text);

// A signed decimal integer with nothing around it ("7", "-3", "+2"); any
// other text ("7,00", "7.0", " 7") or one out of range reads as 0.
std::int64_t parse_feed_integer(std::string_view text);

}  // namespace kestrova::sources
