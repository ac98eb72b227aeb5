#pragma once
// What the feed's raw text must satisfy before the DOM reading parses it:
// pugixml is lenient where the feed's format is not, and it rewrites the
// text in place, so these checks run on the untouched bytes. Part of the
// reference reading that the streaming reader is checked against in tests.

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/utf8.h"

namespace kestrova::sources::testing {

// 1-based line of a byte offset.
inline std::size_t line_of(std::string_view document, std::size_t offset);

// ---- helpers of the checks below ----

inline constexpr std::size_t kShownNameLimit = 32;

inline bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '#' || c == '_' || c == '-' ||
         c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

inline bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

inline std::string syntax_error(std::string_view document, std::size_t offset,
                                std::string_view what) {
  return fmt::format("XML syntax error on line {}: {}", line_of(document, offset), what);
}

// The reference starting at text[0] == '&' when it is one XML defines: its
// length, or 0.
inline std::size_t defined_reference_length(std::string_view text) {
  const std::size_t semicolon = text.find(';');
  if (semicolon == std::string_view::npos) return 0;
  const std::string_view name = text.substr(1, semicolon - 1);
  static constexpr std::array<std::string_view, 5> kPredefined = {"amp", "lt", "gt", "quot",
                                                                  "apos"};
  if (std::ranges::find(kPredefined, name) != kPredefined.end()) return semicolon + 1;
  if (name.size() < 2 || name[0] != '#') return 0;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits[0] == 'x') {
    digits = digits.substr(1);
    base = 16;
  }
  std::uint32_t code = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, code, base);
  if (digits.empty() || error != std::errc() || stop != end || !is_xml_char(code)) return 0;
  return semicolon + 1;
}

// Offset just past the markup at document[at] ("<!" or "<?") that may hold
// a bare '&': a CDATA section, comment, processing instruction or
// declaration. npos when it never ends; the parser reports that.
inline std::size_t skip_opaque_markup(std::string_view document, std::size_t at) {
  const std::string_view rest = document.substr(at);
  const auto past = [&](std::string_view terminator) {
    const std::size_t end = document.find(terminator, at);
    return end == std::string_view::npos ? end : end + terminator.size();
  };
  if (rest.starts_with("<![CDATA[")) return past("]]>");
  if (rest.starts_with("<!--")) return past("-->");
  if (rest.starts_with("<?")) return past("?>");
  // A document type declaration may nest [...] and quote '>'.
  int depth = 0;
  char quote = 0;
  for (std::size_t i = at + 2; i < document.size(); ++i) {
    const char c = document[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth <= 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Offset of the next `needle` character at or after `from`, or npos.
inline std::size_t next_char(std::string_view document, std::size_t from, char needle) {
  if (from >= document.size()) return std::string_view::npos;
  const void* found = std::memchr(document.data() + from, needle, document.size() - from);
  return found == nullptr
             ? std::string_view::npos
             : static_cast<std::size_t>(static_cast<const char*>(found) - document.data());
}

// Offset of the next "<" + `second` at or after `from`, or npos. A feed has
// a '<' every few bytes but rarely a '!' or '?', so the rare character is
// the one looked for (memchr is vectorised).
inline std::size_t next_markup(std::string_view document, std::size_t from, char second) {
  for (std::size_t at = next_char(document, from + 1, second); at != std::string_view::npos;
       at = next_char(document, at + 1, second)) {
    if (document[at - 1] == '<') return at - 1;
  }
  return std::string_view::npos;
}

// ---- the checks ----

inline std::size_t line_of(std::string_view document, std::size_t offset) {
  offset = std::min(offset, document.size());
  return 1 +
         static_cast<std::size_t>(std::count(document.begin(), document.begin() + offset, '\n'));
}

// The first byte sequence that is not UTF-8, or the first character XML
// does not allow (control characters other than tab and line ends, U+FFFE,
// U+FFFF), as a message with its line, or nullopt.
inline std::optional<std::string> utf8_fault(std::string_view document) {
  std::size_t at = 0;
  while (at < document.size()) {
    // Printable ASCII is the bulk of a feed; step over it a byte at a time.
    while (at < document.size() && static_cast<unsigned char>(document[at]) >= 0x20 &&
           static_cast<unsigned char>(document[at]) < 0x80) {
      ++at;
    }
    if (at >= document.size()) break;
    const std::size_t length = common::utf8_sequence_length(document, at);
    if (length == 0) return syntax_error(document, at, "invalid UTF-8");
    const auto byte = static_cast<unsigned char>(document[at]);
    const bool control = byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
    const bool nonchar = length == 3 && document.substr(at, 2) == "\xEF\xBF" &&
                         static_cast<unsigned char>(document[at + 2]) >= 0xBE;
    if (control || nonchar) return syntax_error(document, at, "character XML does not allow");
    at += length;
  }
  return std::nullopt;
}

// The first entity declaration in a document type declaration, as a
// message with its line, or nullopt: the feed's reading refuses them.
inline std::optional<std::string> entity_declaration_fault(std::string_view document) {
  const std::size_t doctype = document.find("<!DOCTYPE");
  if (doctype == std::string_view::npos) return std::nullopt;
  const std::size_t end = skip_opaque_markup(document, doctype);
  const std::size_t entity = document.substr(0, end).find("<!ENTITY", doctype);
  if (entity == std::string_view::npos) return std::nullopt;
  return syntax_error(document, entity, "entity declarations are not accepted");
}

// The first "&" outside CDATA sections, comments, processing instructions and
// declarations that does not begin one of the five predefined entities or a
// character reference to a character XML allows, as a message with its line,
// or nullopt.
inline std::optional<std::string> entity_fault(std::string_view document) {
  constexpr auto npos = std::string_view::npos;
  std::size_t amp = next_char(document, 0, '&');
  std::size_t bang = next_markup(document, 0, '!');
  std::size_t question = next_markup(document, 0, '?');
  while (amp != npos) {
    const std::size_t opaque = std::min(bang, question);
    if (opaque < amp) {
      const std::size_t end = skip_opaque_markup(document, opaque);
      if (end == npos) return std::nullopt;
      if (amp < end) amp = next_char(document, end, '&');
      if (bang < end) bang = next_markup(document, end, '!');
      if (question < end) question = next_markup(document, end, '?');
      continue;
    }
    const std::size_t length = defined_reference_length(document.substr(amp));
    if (length == 0) {
      // Show the '&' and the name after it, as far as it goes.
      const std::string_view rest = document.substr(amp);
      std::size_t shown = 1;
      while (shown < rest.size() && shown < kShownNameLimit && is_name_char(rest[shown])) ++shown;
      const bool terminated = shown < rest.size() && rest[shown] == ';';
      return syntax_error(document, amp,
                          fmt::format("invalid character entity {}{}", rest.substr(0, shown),
                                      terminated ? ";" : " (no semicolon)"));
    }
    amp = next_char(document, amp + length, '&');
  }
  return std::nullopt;
}

}  // namespace kestrova::sources::testing
