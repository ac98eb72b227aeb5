#include "common/json_writer.h"

#include "common/json_scanner.h"
#include "common/utf8.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

namespace kestrova::common {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::size_t kMaxNesting = 10000;

// Appends the content of a JSON string (without the quotes), escaped.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          // Control characters, and <, > and & so that the text can sit
          // inside HTML without ending a script element.
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript source.
    if (length == 3 && c == 0xE2 && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
}

// Checks JSON text and writes it compacted: white space between tokens
// dropped, the plain content of strings re-escaped with the writer's rules,
// while escape sequences, number texts and member order stay as written.
// Returns "" on success, else why the text is not JSON.
std::string compact(std::string_view text, std::string& out) {
  constexpr std::string_view kEndOfInput = "unexpected end of JSON input";
  JsonScanner scanner(kMaxNesting);
  std::size_t pos = 0;
  bool ended = false;
  while (pos < text.size() && !ended) {
    if (scanner.in_string()) {
      // Plain content runs up to a quote, an escape or a control character,
      // which the scanner judges.
      const std::size_t start = pos;
      while (pos < text.size() && text[pos] != '"' && text[pos] != '\\' &&
             static_cast<unsigned char>(text[pos]) >= 0x20) {
        ++pos;
      }
      append_escaped(out, text.substr(start, pos - start));
      if (pos == text.size()) break;
    }
    const char c = text[pos];
    switch (scanner.feed(c)) {
      case JsonScanner::Step::kError:
        return scanner.error_text();
      case JsonScanner::Step::kEndBefore:
        ended = true;
        break;
      case JsonScanner::Step::kEndAfter:
        out += c;
        ++pos;
        ended = true;
        break;
      case JsonScanner::Step::kContinue:
        // Outside strings white space goes; inside, the run above took it.
        if (!is_json_space(c)) out += c;
        ++pos;
        break;
    }
  }
  if (!ended && !scanner.complete()) return std::string(kEndOfInput);
  for (; pos < text.size(); ++pos) {
    if (!is_json_space(text[pos])) {
      return "invalid character " + quote_json_byte(text[pos]) + " after top-level value";
    }
  }
  return "";
}

}  // namespace

std::string format_json_double(double value) {
  constexpr double kSmallest = 1e-6;
  constexpr double kLargest = 1e21;
  // The shortest round-trip digits come from the scientific form; the fixed
  // form of to_chars would print every digit of a large integer's binary
  // value (12345678901234567168 instead of 12345678901234567000).
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string scientific(buffer, ec == std::errc() ? end : buffer);
  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < kSmallest || magnitude >= kLargest)) {
    // A two-digit negative exponent loses its leading zero: 1e-07 -> 1e-7.
    const std::size_t n = scientific.size();
    if (n >= 4 && scientific[n - 4] == 'e' && scientific[n - 3] == '-' &&
        scientific[n - 2] == '0') {
      scientific.erase(n - 2, 1);
    }
    return scientific;
  }

  const std::size_t e_at = scientific.find('e');
  const bool negative = scientific[0] == '-';
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < e_at; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  const int exponent = std::stoi(scientific.substr(e_at + 1));
  const int count = static_cast<int>(digits.size());
  std::string text = negative ? "-" : "";
  if (exponent >= count - 1) {
    text += digits + std::string(static_cast<std::size_t>(exponent - (count - 1)), '0');
  } else if (exponent >= 0) {
    const auto point = static_cast<std::size_t>(exponent + 1);
    text += digits.substr(0, point) + "." + digits.substr(point);
  } else {
    text += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  return text;
}

void JsonWriter::mark_failed(std::string message) {
  if (failure_.empty()) failure_ = std::move(message);
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!open_.empty() && !first_member_) out_ += ',';
  first_member_ = false;
}

void JsonWriter::close(char open, char close) {
  if (open_.empty() || open_.back() != open || after_key_) {
    mark_failed(fmt::format("json: misplaced '{}'", close));
    return;
  }
  open_.pop_back();
  out_ += close;
  first_member_ = false;
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  open_ += '{';
  first_member_ = true;
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  close('{', '}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  open_ += '[';
  first_member_ = true;
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  close('[', ']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  if (open_.empty() || open_.back() != '{' || after_key_) mark_failed("json: misplaced key");
  before_value();
  out_ += '"';
  append_escaped(out_, name);
  out_ += "\":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  out_ += '"';
  append_escaped(out_, text);
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value) {
  before_value();
  out_ += fmt::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
  before_value();
  out_ += fmt::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  before_value();
  if (std::isnan(value)) {
    mark_failed("json: unsupported value: NaN");
  } else if (std::isinf(value)) {
    mark_failed(value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  } else {
    out_ += format_json_double(value);
  }
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json_text) {
  before_value();
  std::string compacted;
  if (auto error = compact(json_text, compacted); !error.empty()) {
    mark_failed("json: invalid raw JSON: " + error);
  } else {
    out_ += compacted;
  }
  return *this;
}

template <typename Json>
void JsonWriter::write_document(const Json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      null();
      return;
    case Type::boolean:
      boolean(value.template get<bool>());
      return;
    case Type::number_integer:
      number(value.template get<std::int64_t>());
      return;
    case Type::number_unsigned:
      number(value.template get<std::uint64_t>());
      return;
    case Type::number_float:
      number(value.template get<double>());
      return;
    case Type::string:
      string(value.template get_ref<const std::string&>());
      return;
    case Type::array:
      begin_array();
      for (const auto& element : value) write_document(element);
      end_array();
      return;
    case Type::object:
      begin_object();
      for (const auto& [name, member] : value.items()) {
        key(name);
        write_document(member);
      }
      end_object();
      return;
    case Type::binary:
    case Type::discarded:
      before_value();
      mark_failed("json: unsupported value: binary or discarded");
      return;
  }
}

JsonWriter& JsonWriter::value(const nlohmann::json& value) {
  write_document(value);
  return *this;
}

JsonWriter& JsonWriter::value(const nlohmann::ordered_json& value) {
  write_document(value);
  return *this;
}

Result<std::string> JsonWriter::finish() && {
  if (!failure_.empty()) return fail(failure_);
  if (!open_.empty() || after_key_) return fail("json: unfinished object or array");
  return std::move(out_);
}

Result<std::string> encode_json(const nlohmann::json& value) {
  JsonWriter writer;
  writer.value(value);
  return std::move(writer).finish();
}

Result<std::string> encode_json(const nlohmann::ordered_json& value) {
  JsonWriter writer;
  writer.value(value);
  return std::move(writer).finish();
}

}  // namespace kestrova::common
