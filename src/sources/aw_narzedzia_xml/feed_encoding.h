#pragma once
// The character encodings a feed may be written in. Polish wholesalers
// publish feeds in ISO-8859-2 and windows-1250 as well as UTF-8; the feed's
// XML declaration names which one, and no declaration means UTF-8.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.h"

namespace kestrova::sources {

enum class FeedEncoding { kUtf8, kIso8859_1, kIso8859_2, kWindows1250 };

// The name the encoding goes by in messages and for the parser.
std::string_view encoding_name(FeedEncoding encoding);

// The encoding that the start of a feed declares, read from its first bytes:
// nullopt while `head` (all of the body so far; `whole` when nothing more
// comes) is too short to tell. A declared encoding outside the four, or a
// UTF-8 byte order mark before a declaration of another encoding, fails with
// a message naming it.
Result<std::optional<FeedEncoding>> declared_encoding(std::string_view head, bool whole);

// The Unicode code point of each byte of a one-byte encoding, or
// kUndefinedByte for a byte the encoding leaves undefined. Not for UTF-8.
inline constexpr std::int32_t kUndefinedByte = -1;
const std::array<std::int32_t, 256>& byte_code_points(FeedEncoding encoding);

}  // namespace kestrova::sources
