#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::common {

// Length of the well-formed UTF-8 sequence starting at text[i] (1 for ASCII),
// or 0 when the byte there does not start one: overlong forms, surrogates
// and code points above U+10FFFF are not well-formed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// `text` with every byte that does not start a well-formed sequence replaced
// by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// `text` in UTF-16, with U+FFFD for each byte that does not start a
// well-formed sequence.
std::u16string to_utf16(std::string_view text);

}  // namespace kestrova::common
