/*
 * Turns JSON text that the scanner has accepted into nlohmann document values.
 * decode_json_document scans first and cuts the text to the accepted length; read_document then
 * walks it by recursion, with read_string unescaping strings and skip_value marking out numbers
 * and literals. All of them share one cursor, pos_, and leave it just past what they read. They
 * index the text without checking syntax, so the scan has to come first. After it, the one
 * remaining failure is a number too large for a double, which is handed up through each level of
 * the recursion.
 */
#include "common/json_reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "common/utf8.h"

namespace kestrova::common {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes one to four bytes by the size of cp: U+00E9 becomes C3 A9, and U+FFFD becomes EF BF BD.
// Surrogates are not checked here; read_escaped_code_point replaces them beforehand.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string quote_json_key(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up, and those would then
    // pass the test for control characters below.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7F) {
      // The result is meant for messages: \x01 is not an escape that JSON knows.
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

namespace {

// Whether a number text that no double can hold is too large, rather than
// too close to zero (which reads as zero).
bool too_large_for_double(std::string_view number) {
  if (number.starts_with('-')) number.remove_prefix(1);
  const std::size_t e = number.find_first_of("eE");
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view text = number.substr(e + 1);
    // from_chars accepts a leading minus but not a plus.
    if (text.starts_with('+')) text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), exponent);
    if (ec == std::errc::result_out_of_range) {
      // On overflow from_chars leaves exponent at 0, which would make 1e-99999999999999999999
      // count as too large.
      exponent = text.starts_with('-') ? std::numeric_limits<std::int32_t>::min()
                                       : std::numeric_limits<std::int32_t>::max();
    }
  }
  const std::string_view mantissa = number.substr(0, e);
  const std::size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  // Decimal exponent of the first non-zero digit.
  std::int64_t lead = 0;
  if (std::size_t nz = whole.find_first_not_of('0'); nz != std::string_view::npos) {
    lead = static_cast<std::int64_t>(whole.size() - nz) - 1;
  } else {
    // For 0.001 the first non-zero digit is at index 2 of the fraction, which gives -2 - 1 = -3.
    lead = -static_cast<std::int64_t>(fraction.find_first_not_of('0')) - 1;
  }
  return lead + exponent >= 0;
}

}  // namespace

void JsonReader::skip_space() {
  while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
}

std::string JsonReader::read_string() {
  std::string out;
  ++pos_;
  while (text_[pos_] != '"') {
    const char c = text_[pos_];
    if (c != '\\') {
      const std::size_t length = utf8_sequence_length(text_, pos_);
      // Only one byte is passed over for an invalid sequence, so the byte after it is judged
      // afresh.
      if (length == 0) {
        append_utf8(out, kReplacement);
        ++pos_;
      } else {
        out.append(text_, pos_, length);
        pos_ += length;
      }
      continue;
    }
    const char kind = text_[pos_ + 1];
    // Both the backslash and the letter are passed before the switch, since
    // read_escaped_code_point expects the cursor on the first hex digit.
    pos_ += 2;
    switch (kind) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        append_utf8(out, read_escaped_code_point());
        break;
      default:  // " \ /
        out += kind;
    }
  }
  ++pos_;
  return out;
}

// After "\u": the code point of the escape, joining a surrogate pair written
// as two escapes; a lone surrogate gives U+FFFD.
char32_t JsonReader::read_escaped_code_point() {
  const char32_t first = read_hex4();
  if (first < 0xD800 || first > 0xDFFF) return first;
  if (first <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
    const std::size_t saved = pos_;
    pos_ += 2;
    const char32_t second = read_hex4();
    if (second >= 0xDC00 && second <= 0xDFFF) {
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
    // The second escape is no low half, so it is given back and read_string reads it as a
    // character of its own.
    pos_ = saved;
  }
  return kReplacement;
}

char32_t JsonReader::read_hex4() {
  unsigned value = 0;
  // The scanner has already checked for four hex digits, so the result of from_chars is not
  // needed.
  std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, value, 16);
  pos_ += 4;
  return value;
}

// The cursor must be on the first byte of the value, not on white space. A scalar takes one turn
// of the loop at depth 0; a container runs until its own bracket brings depth back to 0.
std::string_view JsonReader::skip_value() {
  const std::size_t start = pos_;
  int depth = 0;
  do {
    const char c = text_[pos_];
    if (c == '"') {
      // Strings are passed whole so that brackets inside them do not change depth. A backslash
      // takes the next byte with it, which keeps \" from ending the string.
      ++pos_;
      while (text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
      ++pos_;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++pos_;
    } else if (c == '}' || c == ']') {
      --depth;
      ++pos_;
    } else if (is_json_space(c) || c == ',' || c == ':') {
      ++pos_;
    } else {
      // The length check matters for a top-level number or literal, which may run to the end of
      // the text.
      while (pos_ < text_.size() && !is_json_space(text_[pos_]) &&
             std::string_view(",:]}").find(text_[pos_]) == std::string_view::npos) {
        ++pos_;
      }
    }
  } while (depth > 0);
  return text_.substr(start, pos_ - start);
}

// path goes down unchanged, so a number inside nested containers is reported at the path the
// outermost caller gave.
std::expected<nlohmann::json, JsonDecodeError> JsonReader::read_document(const std::string& path) {
  skip_space();
  const char c = text_[pos_];
  switch (c) {
    case '{': {
      ++pos_;
      nlohmann::json object = nlohmann::json::object();
      while (true) {
        skip_space();
        if (text_[pos_] == '}') break;
        std::string key = read_string();
        skip_space();
        ++pos_;  // ':'
        auto value = read_document(path);
        if (!value) return value;
        // Assignment through [] replaces an earlier value, which makes the last repeated member
        // win.
        object[key] = std::move(*value);
        skip_space();
        // The comma can be treated as optional because the scanner has refused missing and
        // trailing ones.
        if (text_[pos_] == ',') ++pos_;
      }
      ++pos_;
      return object;
    }
    case '[': {
      ++pos_;
      nlohmann::json array = nlohmann::json::array();
      while (true) {
        skip_space();
        if (text_[pos_] == ']') break;
        auto value = read_document(path);
        if (!value) return value;
        array.push_back(std::move(*value));
        skip_space();
        if (text_[pos_] == ',') ++pos_;
      }
      ++pos_;
      return array;
    }
    case '"':
      return read_string();
    case 't':
    case 'f':
      skip_value();
      return c == 't';
    case 'n':
      skip_value();
      return nullptr;
    default: {
      const std::size_t start = pos_;
      const std::string_view number = skip_value();
      double value = 0;
      const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
      if (ec == std::errc::result_out_of_range) {
        if (too_large_for_double(number)) {
          // wrong_type reads the number again to quote it, so the cursor has to go back to its
          // start.
          pos_ = start;
          return std::unexpected(wrong_type(path, "float64"));
        }
        // Keeps the sign of a vanished number: -1e-400 reads as -0.0.
        value = number.starts_with('-') ? -0.0 : 0.0;
      }
      return value;
    }
  }
}

// A number is quoted in the message, so skip_value moves the cursor past it; for an object, array,
// string or bool the cursor stays.
JsonDecodeError JsonReader::wrong_type(const std::string& path, std::string_view expected) {
  const char c = text_[pos_];
  std::string found = c == '{'               ? "object"
                      : c == '['             ? "array"
                      : c == '"'             ? "string"
                      : c == 't' || c == 'f' ? "bool"
                                             : "number " + std::string(skip_value());
  return JsonDecodeError{
      .kind = JsonDecodeError::Kind::kWrongType,
      .text = fmt::format("json: cannot unmarshal {} into field {} of type {}", found,
                          quote_json_key(path), expected),
      .field = path,
      .expected = std::string(expected),
  };
}

std::expected<nlohmann::json, JsonDecodeError> decode_json_document(std::string_view text) {
  auto length = scan_json_text(text, kMaxJsonNesting);
  if (!length) return std::unexpected(std::move(length.error()));
  return JsonReader(text.substr(0, *length)).read_document("");
}

}  // namespace kestrova::common
