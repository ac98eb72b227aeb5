#pragma once
// Standard base64 (RFC 4648 alphabet, with padding).

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::common {

std::string base64_encode(std::string_view bytes);

// The bytes of `text`, or nullopt when it is not padded base64 of that
// alphabet (no spaces or line breaks).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kestrova::common
