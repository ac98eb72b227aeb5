/*
 * Works out which encoding a feed is written in and supplies the tables to decode the one-byte
 * ones. declared_encoding can be called again as more bytes arrive: it answers nullopt until the
 * start of the feed settles the matter, then gives an encoding or an error. It finds the
 * declaration, lets encoding_value cut out the name and compares that with encoding_name for each
 * supported encoding. byte_code_points is independent of this and returns a shared table for the
 * encoding found.
 */
#include "sources/aw_narzedzia_xml/feed_encoding.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

namespace kestrova::sources {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kDeclarationStart = "<?xml";
// An XML declaration is a few dozen bytes; past this without its end the
// parser is left to report what the start is.
constexpr std::size_t kMaxDeclarationBytes = 1024;

// The four characters XML itself counts as whitespace; std::isspace would also accept vertical tab
// and form feed.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Texts of different lengths compare as unequal, so a name with something added does not match.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The value of the encoding pseudo-attribute of a whole declaration, or
// nullopt when it has none.
std::optional<std::string_view> encoding_value(std::string_view declaration) {
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return std::nullopt;
  at += std::string_view("encoding").size();
  while (at < declaration.size() && is_xml_space(declaration[at])) ++at;
  if (at >= declaration.size() || declaration[at] != '=') return std::nullopt;
  ++at;
  while (at < declaration.size() && is_xml_space(declaration[at])) ++at;
  // Either quote character may open the value, and the same one has to close it.
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) {
    return std::nullopt;
  }
  const char quote = declaration[at];
  const std::size_t close = declaration.find(quote, at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // Leaves out both quotes: with the opening quote of "UTF-8" at 0 and the closing one at 6, five
  // characters are taken. An empty pair gives an empty name, not nullopt, and declared_encoding
  // then refuses it as unsupported.
  return declaration.substr(at + 1, close - at - 1);
}

// Joins the half shared with ASCII, where a byte is its own code point, to a table for the upper
// half. Entry 0 of that table belongs to byte 128.
std::array<std::int32_t, 256> with_ascii(const std::array<std::int32_t, 128>& upper) {
  std::array<std::int32_t, 256> map{};
  for (std::int32_t b = 0; b < 128; ++b) map[static_cast<std::size_t>(b)] = b;
  std::copy(upper.begin(), upper.end(), map.begin() + 128);
  return map;
}

// In ISO-8859-1 every byte equals its Unicode code point, so no table is needed.
std::array<std::int32_t, 256> latin1() {
  std::array<std::int32_t, 256> map{};
  for (std::int32_t b = 0; b < 256; ++b) map[static_cast<std::size_t>(b)] = b;
  return map;
}

// Bytes 0x80 to 0xFF.
constexpr std::array<std::int32_t, 128> kIso8859_2Upper = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B,
    0x008C, 0x008D, 0x008E, 0x008F, 0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F, 0x00A0, 0x0104, 0x02D8, 0x0141,
    0x00A4, 0x013D, 0x015A, 0x00A7, 0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B,
    0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7, 0x00B8, 0x0161, 0x015F, 0x0165,
    0x017A, 0x02DD, 0x017E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB,
    0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};
// Laid out like the table above. The kUndefinedByte entries pass unchanged into the finished map,
// so a reader of it has to test for them before using a value as a code point.
constexpr std::array<std::int32_t, 128> kWindows1250Upper = {
    0x20AC,         kUndefinedByte, 0x201A, kUndefinedByte, 0x201E, 0x2026, 0x2020, 0x2021,
    kUndefinedByte, 0x2030,         0x0160, 0x2039,         0x015A, 0x0164, 0x017D, 0x0179,
    kUndefinedByte, 0x2018,         0x2019, 0x201C,         0x201D, 0x2022, 0x2013, 0x2014,
    kUndefinedByte, 0x2122,         0x0161, 0x203A,         0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0,         0x02C7,         0x02D8, 0x0141,         0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8,         0x00A9,         0x015E, 0x00AB,         0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0,         0x00B1,         0x02DB, 0x0142,         0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8,         0x0105,         0x015F, 0x00BB,         0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154,         0x00C1,         0x00C2, 0x0102,         0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C,         0x00C9,         0x0118, 0x00CB,         0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110,         0x0143,         0x0147, 0x00D3,         0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158,         0x016E,         0x00DA, 0x0170,         0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155,         0x00E1,         0x00E2, 0x0103,         0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D,         0x00E9,         0x0119, 0x00EB,         0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111,         0x0144,         0x0148, 0x00F3,         0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159,         0x016F,         0x00FA, 0x0171,         0x00FC, 0x00FD, 0x0163, 0x02D9,
};

}  // namespace

// These names do double duty: declared_encoding matches the declared name against them, and the
// DOM reader hands them to iconv, so a new spelling has to suit both.
std::string_view encoding_name(FeedEncoding encoding) {
  switch (encoding) {
    case FeedEncoding::kUtf8:
      return "UTF-8";
    case FeedEncoding::kIso8859_1:
      return "ISO-8859-1";
    case FeedEncoding::kIso8859_2:
      return "ISO-8859-2";
    case FeedEncoding::kWindows1250:
      return "windows-1250";
  }
  // Reached only by a value outside the enumerators; a switch without a default lets the compiler
  // warn when a new one is not handled.
  return "UTF-8";
}

Result<std::optional<FeedEncoding>> declared_encoding(std::string_view head, bool whole) {
  const bool has_bom = head.starts_with(kUtf8Bom);
  // Nothing yet, or only the first one or two bytes of the mark: the rest may still come.
  if (!has_bom && !whole && kUtf8Bom.starts_with(head)) return std::nullopt;
  if (has_bom) head.remove_prefix(kUtf8Bom.size());
  const std::string_view start = kDeclarationStart;
  // The declaration start and the character after it are needed to decide. With more to come,
  // "<?x" has to wait, while "<pr" can no longer become a declaration and means UTF-8 at once.
  if (head.size() <= start.size()) {
    const bool may_start = start.starts_with(head) || head.starts_with(start);
    if (!whole && may_start) return std::nullopt;
    return FeedEncoding::kUtf8;
  }
  // The whitespace matters: "<?xml-stylesheet" begins with the same five characters but is another
  // instruction.
  if (!head.starts_with(start) || !is_xml_space(head[start.size()])) return FeedEncoding::kUtf8;
  const std::size_t end = head.find("?>");
  if (end == std::string_view::npos) {
    // An unfinished declaration is waited for only up to the limit, so a feed that never closes it
    // cannot hold the caller back until its end.
    if (!whole && head.size() < kMaxDeclarationBytes) return std::nullopt;
    return FeedEncoding::kUtf8;
  }
  // Cutting at the end mark keeps the search from finding the word "encoding" in the feed's own
  // content.
  const auto name = encoding_value(head.substr(0, end));
  if (!name) return FeedEncoding::kUtf8;
  for (FeedEncoding known : {FeedEncoding::kUtf8, FeedEncoding::kIso8859_2,
                             FeedEncoding::kWindows1250, FeedEncoding::kIso8859_1}) {
    if (!equals_ignoring_case(*name, encoding_name(known))) continue;
    // The mark already fixes UTF-8, so a declaration may repeat that but not contradict it.
    if (has_bom && known != FeedEncoding::kUtf8) {
      return fail(fmt::format("encoding \"{}\" declared after a UTF-8 byte order mark", *name));
    }
    return known;
  }
  return fail(fmt::format(
      "encoding \"{}\" declared; a feed may be in UTF-8, ISO-8859-2, windows-1250 or ISO-8859-1",
      *name));
}

const std::array<std::int32_t, 256>& byte_code_points(FeedEncoding encoding) {
  // The tables are built once, on the first call, and last until the program ends, so the returned
  // reference may be kept.
  static const std::array<std::int32_t, 256> kLatin1 = latin1();
  static const std::array<std::int32_t, 256> kLatin2 = with_ascii(kIso8859_2Upper);
  static const std::array<std::int32_t, 256> kWindows1250 = with_ascii(kWindows1250Upper);
  switch (encoding) {
    case FeedEncoding::kIso8859_2:
      return kLatin2;
    case FeedEncoding::kWindows1250:
      return kWindows1250;
    case FeedEncoding::kUtf8:
    // UTF-8 shares this branch only so that each enumerator has an answer; the table returned does
    // not decode UTF-8.
    case FeedEncoding::kIso8859_1:
      break;
  }
  return kLatin1;
}

}  // namespace kestrova::sources
