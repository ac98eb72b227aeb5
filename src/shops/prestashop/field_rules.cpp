#include "shops/prestashop/field_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "common/utf8.h"

namespace kestrova::shops::prestashop {
namespace {

constexpr char kNoLinkRewrite[] = "product";

// The code point of a well-formed sequence of `length` bytes at text[i].
char32_t decode(std::string_view text, std::size_t i, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (char32_t{byte(0)} & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (char32_t{byte(0)} & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
             (byte(3) & 0x3F);
  }
}

// Accented Latin letters of the shops' usual languages, lower case, with
// their spelling in plain letters.
constexpr std::array<std::pair<char32_t, std::string_view>, 52> kPlainLetters = {{
    {U'à', "a"}, {U'á', "a"},  {U'â', "a"}, {U'ã', "a"}, {U'ä', "a"}, {U'å', "a"},  {U'æ', "ae"},
    {U'ç', "c"}, {U'è', "e"},  {U'é', "e"}, {U'ê', "e"}, {U'ë', "e"}, {U'ì', "i"},  {U'í', "i"},
    {U'î', "i"}, {U'ï', "i"},  {U'ñ', "n"}, {U'ò', "o"}, {U'ó', "o"}, {U'ô', "o"},  {U'õ', "o"},
    {U'ö', "o"}, {U'ø', "o"},  {U'ù', "u"}, {U'ú', "u"}, {U'û', "u"}, {U'ü', "u"},  {U'ý', "y"},
    {U'ÿ', "y"}, {U'ß', "ss"}, {U'ą', "a"}, {U'ć', "c"}, {U'č', "c"}, {U'ď', "d"},  {U'ę', "e"},
    {U'ě', "e"}, {U'ł', "l"},  {U'ń', "n"}, {U'ň', "n"}, {U'ő', "o"}, {U'œ', "oe"}, {U'ř', "r"},
    {U'ś', "s"}, {U'š', "s"},  {U'ť', "t"}, {U'ů', "u"}, {U'ű', "u"}, {U'ź', "z"},  {U'ż', "z"},
    {U'ž', "z"}, {U'ğ', "g"},  {U'ş', "s"},
}};

// The lower-case form of the accented capitals above: in Latin-1 a capital
// is 0x20 below its small letter, in Latin Extended-A the small letter
// follows its capital.
char32_t to_lower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c >= 0x100 && c <= 0x17F) {
    // Ł, Ń, Ň, Ź, Ż, Ž sit at odd positions in this block; the rest at even ones.
    const bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_pairs ? (c % 2 == 1) : (c % 2 == 0)) return c + 1;
  }
  if (c == 0x178) return U'ÿ';
  return c;
}

std::string_view plain_spelling(char32_t c) {
  const char32_t lower = to_lower(c);
  for (const auto& [letter, spelling] : kPlainLetters) {
    if (letter == lower) return spelling;
  }
  return {};
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string cut_to_characters(std::string_view text, std::size_t max_characters) {
  std::size_t characters = 0;
  std::size_t i = 0;
  while (i < text.size() && characters < max_characters) {
    i += std::max<std::size_t>(1, common::utf8_sequence_length(text, i));
    ++characters;
  }
  return std::string(text.substr(0, i));
}

std::string link_rewrite_for(std::string_view name, std::size_t max_characters) {
  std::string out;
  bool pending_hyphen = false;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = common::utf8_sequence_length(name, i);
    const char32_t c = length == 0 ? 0 : decode(name, i, length);
    i += std::max<std::size_t>(1, length);

    std::string_view spelling = plain_spelling(c);
    char ascii = 0;
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) ascii = static_cast<char>(c);
    if (c >= U'A' && c <= U'Z') ascii = static_cast<char>(to_lower(c));
    if (ascii != 0) spelling = std::string_view(&ascii, 1);
    if (spelling.empty()) {
      pending_hyphen = !out.empty();
      continue;
    }
    if (pending_hyphen) out += '-';
    pending_hyphen = false;
    out += spelling;
  }
  out = out.substr(0, max_characters);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? kNoLinkRewrite : out;
}

bool is_valid_ean(std::string_view ean) {
  if (ean.size() != 8 && ean.size() != 13) return false;
  if (!std::all_of(ean.begin(), ean.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // Weights 3 and 1 alternate from the digit before the check digit leftwards.
  int sum = 0;
  for (std::size_t i = 0; i + 1 < ean.size(); ++i) {
    const int digit = ean[i] - '0';
    const bool weight_three = (ean.size() - 2 - i) % 2 == 0;
    sum += weight_three ? 3 * digit : digit;
  }
  return (10 - sum % 10) % 10 == ean.back() - '0';
}

std::optional<std::int64_t> category_id_of(std::string_view category) {
  if (category.empty()) return std::nullopt;
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(category.data(), category.data() + category.size(), id);
  if (error != std::errc() || end != category.data() + category.size() || id < 1)
    return std::nullopt;
  return id;
}

std::string plain_meta_text(std::string_view text) {
  std::string out;
  bool in_tag = false;
  bool pending_space = false;
  for (const char c : text) {
    if (c == '<') {
      in_tag = true;
      pending_space = !out.empty();
      continue;
    }
    if (in_tag) {
      in_tag = c != '>';
      continue;
    }
    if (c == '>' || c == '=' || c == '{' || c == '}') continue;
    if (is_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

}  // namespace kestrova::shops::prestashop
