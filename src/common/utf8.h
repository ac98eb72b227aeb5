#pragma once

#include <cstddef>
#include <string_view>

namespace kestrova::common {

// Length of the well-formed UTF-8 sequence starting at text[i] (1 for ASCII),
// or 0 when the byte there does not start one: overlong forms, surrogates
// and code points above U+10FFFF are not well-formed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

}  // namespace kestrova::common
