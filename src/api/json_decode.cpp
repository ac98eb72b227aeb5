#include "api/json_decode.h"

#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "api/json_response.h"
#include "api/params.h"
#include "common/utf8.h"

namespace kestrova::api {
namespace {

using Decoded = std::expected<void, JsonDecodeError>;

constexpr std::size_t kMessageLimit = 100;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string quote_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (u >= 0x20 && u < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("'\\x{:02x}'", u);
}

// A key the way the decoder's messages quote it: in double quotes, with
// quotes, backslashes and control characters escaped.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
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
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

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

constexpr char32_t kReplacement = 0xFFFD;

// Byte-at-a-time syntax check of one JSON value, so that a fault is placed
// at the first byte that cannot continue the text and a value is known to be
// complete without reading past it.
class Scanner {
 public:
  enum class Step {
    kContinue,
    kEndBefore,  // the value ended before this byte (a top-level scalar)
    kEndAfter,   // the value ends with this byte (a closing bracket)
    kError,
  };

  Step feed(char c) {
    switch (state_) {
      case State::kBeginValueOrEmpty:
        if (is_space(c)) return Step::kContinue;
        if (c == ']') return end_value(c);
        return begin_value(c);
      case State::kBeginValue:
        return begin_value(c);
      case State::kBeginKeyOrEmpty:
        if (is_space(c)) return Step::kContinue;
        if (c == '}') {
          stack_.back() = Context::kMemberValue;
          return end_value(c);
        }
        [[fallthrough]];
      case State::kBeginKey:
        if (is_space(c)) return Step::kContinue;
        if (c != '"') return error(c, "looking for beginning of object key string");
        return to(State::kString);
      case State::kEndValue:
        return end_value(c);
      case State::kString:
        if (c == '"') return to(State::kEndValue);
        if (c == '\\') return to(State::kEscape);
        if (static_cast<unsigned char>(c) < 0x20) return error(c, "in string literal");
        return Step::kContinue;
      case State::kEscape:
        if (std::string_view("bfnrt\\/\"").find(c) != std::string_view::npos) {
          return to(State::kString);
        }
        if (c != 'u') return error(c, "in string escape code");
        hex_digits_ = 0;
        return to(State::kUnicode);
      case State::kUnicode:
        if (!is_hex(c)) return error(c, "in \\u hexadecimal character escape");
        if (++hex_digits_ == 4) state_ = State::kString;
        return Step::kContinue;
      case State::kNegative:
        if (c == '0') return to(State::kZero);
        if (is_digit(c)) return to(State::kInteger);
        return error(c, "in numeric literal");
      case State::kInteger:
        if (is_digit(c)) return Step::kContinue;
        [[fallthrough]];
      case State::kZero:
        if (c == '.') return to(State::kDot);
        if (c == 'e' || c == 'E') return to(State::kExponent);
        return end_value(c);
      case State::kDot:
        if (is_digit(c)) return to(State::kFraction);
        return error(c, "after decimal point in numeric literal");
      case State::kFraction:
        if (is_digit(c)) return Step::kContinue;
        if (c == 'e' || c == 'E') return to(State::kExponent);
        return end_value(c);
      case State::kExponent:
        if (c == '+' || c == '-') return to(State::kExponentSign);
        [[fallthrough]];
      case State::kExponentSign:
        if (is_digit(c)) return to(State::kExponentDigits);
        return error(c, "in exponent of numeric literal");
      case State::kExponentDigits:
        if (is_digit(c)) return Step::kContinue;
        return end_value(c);
      case State::kLiteral:
        if (c != literal_[literal_pos_]) {
          return error(
              c, fmt::format("in literal {} (expecting '{}')", literal_, literal_[literal_pos_]));
        }
        if (++literal_pos_ == literal_.size()) state_ = State::kEndValue;
        return Step::kContinue;
    }
    return Step::kError;
  }

  const std::string& error_text() const { return error_; }

 private:
  enum class State {
    kBeginValue,
    kBeginValueOrEmpty,  // just after '['
    kBeginKeyOrEmpty,    // just after '{'
    kBeginKey,
    kEndValue,
    kString,
    kEscape,
    kUnicode,
    kNegative,
    kZero,
    kInteger,
    kDot,
    kFraction,
    kExponent,
    kExponentSign,
    kExponentDigits,
    kLiteral,
  };
  enum class Context { kMemberKey, kMemberValue, kElement };

  Step to(State next) {
    state_ = next;
    return Step::kContinue;
  }

  Step begin_value(char c) {
    if (is_space(c)) return Step::kContinue;
    switch (c) {
      case '{':
        return push(c, Context::kMemberKey, State::kBeginKeyOrEmpty);
      case '[':
        return push(c, Context::kElement, State::kBeginValueOrEmpty);
      case '"':
        return to(State::kString);
      case '-':
        return to(State::kNegative);
      case '0':
        return to(State::kZero);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        if (is_digit(c)) return to(State::kInteger);
        return error(c, "looking for beginning of value");
    }
  }

  Step literal(std::string_view word) {
    literal_ = word;
    literal_pos_ = 1;
    return to(State::kLiteral);
  }

  Step push(char c, Context context, State next) {
    stack_.push_back(context);
    if (stack_.size() > kMaxJsonNesting) return error(c, "exceeded max depth");
    return to(next);
  }

  Step end_value(char c) {
    if (stack_.empty()) return Step::kEndBefore;
    if (is_space(c)) return to(State::kEndValue);
    switch (stack_.back()) {
      case Context::kMemberKey:
        if (c != ':') return error(c, "after object key");
        stack_.back() = Context::kMemberValue;
        return to(State::kBeginValue);
      case Context::kMemberValue:
        if (c == ',') {
          stack_.back() = Context::kMemberKey;
          return to(State::kBeginKey);
        }
        if (c == '}') return close();
        return error(c, "after object key:value pair");
      case Context::kElement:
        if (c == ',') return to(State::kBeginValue);
        if (c == ']') return close();
        return error(c, "after array element");
    }
    return Step::kError;
  }

  Step close() {
    stack_.pop_back();
    if (stack_.empty()) return Step::kEndAfter;
    return to(State::kEndValue);
  }

  Step error(char c, std::string_view context) {
    error_ = "invalid character " + quote_char(c) + " " + std::string(context);
    return Step::kError;
  }

  State state_ = State::kBeginValue;
  std::vector<Context> stack_;
  std::string_view literal_;
  std::size_t literal_pos_ = 0;
  int hex_digits_ = 0;
  std::string error_;
};

// The length of the first JSON value of `body` (leading white space
// included), or why there is none.
std::expected<std::size_t, JsonDecodeError> scan_value(std::string_view body) {
  Scanner scanner;
  bool seen_value_byte = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    seen_value_byte = seen_value_byte || !is_space(body[i]);
    switch (scanner.feed(body[i])) {
      case Scanner::Step::kContinue:
        break;
      case Scanner::Step::kEndBefore:
        return i;
      case Scanner::Step::kEndAfter:
        return i + 1;
      case Scanner::Step::kError:
        return std::unexpected(JsonDecodeError{
            .kind = JsonDecodeError::Kind::kSyntax, .text = scanner.error_text(), .offset = i + 1});
    }
  }
  // A top-level number or literal is complete when a space could follow it.
  if (scanner.feed(' ') == Scanner::Step::kEndBefore) return body.size();
  if (seen_value_byte) {
    return std::unexpected(
        JsonDecodeError{.kind = JsonDecodeError::Kind::kUnexpectedEnd, .text = "unexpected EOF"});
  }
  return std::unexpected(
      JsonDecodeError{.kind = JsonDecodeError::Kind::kEndOfInput, .text = "EOF"});
}

// Whether a number text that no double can hold is too large, rather than
// too close to zero (which reads as zero).
bool too_large_for_double(std::string_view number) {
  if (number.starts_with('-')) number.remove_prefix(1);
  const std::size_t e = number.find_first_of("eE");
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view text = number.substr(e + 1);
    if (text.starts_with('+')) text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), exponent);
    if (ec == std::errc::result_out_of_range) {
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
    lead = -static_cast<std::int64_t>(fraction.find_first_not_of('0')) - 1;
  }
  return lead + exponent >= 0;
}

std::string join_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Walks a value that the Scanner accepted, so it never meets a syntax fault.
class Reader {
 public:
  Reader(std::string_view text, UnknownMembers unknown) : text_(text), unknown_(unknown) {}

  Decoded record(const std::vector<JsonField>& fields, const std::string& path) {
    skip_space();
    const char c = text_[pos_];
    if (c == 'n') return skip_null();
    if (c != '{') return wrong_type(path, "object");
    ++pos_;
    while (true) {
      skip_space();
      if (text_[pos_] == '}') break;
      std::string key = read_string();
      skip_space();
      ++pos_;  // ':'
      skip_space();
      const JsonField* field = nullptr;
      for (const auto& candidate : fields) {
        if (candidate.name() == key) field = &candidate;
      }
      if (field) {
        if (auto read = member(*field, join_path(path, key)); !read) return read;
      } else if (unknown_ == UnknownMembers::kRefuse) {
        return std::unexpected(JsonDecodeError{.kind = JsonDecodeError::Kind::kUnknownMember,
                                               .text = "json: unknown field " + quote_text(key)});
      } else {
        skip_value();
      }
      skip_space();
      if (text_[pos_] == ',') ++pos_;
    }
    ++pos_;  // '}'
    return {};
  }

  std::expected<nlohmann::json, JsonDecodeError> document() { return read_document(""); }

 private:
  Decoded member(const JsonField& field, const std::string& path) {
    const char c = text_[pos_];
    auto visitor = [&](auto& target) -> Decoded {
      using T = std::decay_t<decltype(target)>;
      if constexpr (std::is_same_v<T, std::vector<JsonField>>) {
        return record(target, path);
      } else if constexpr (std::is_same_v<T, RawJson*>) {
        target->text = std::string(skip_value());
        return {};
      } else {
        if (c == 'n') {
          if constexpr (requires { target->reset(); }) target->reset();
          return skip_null();
        }
        if constexpr (std::is_same_v<T, std::string*> ||
                      std::is_same_v<T, std::optional<std::string>*>) {
          if (c != '"') return wrong_type(path, "string");
          *target = read_string();
        } else if constexpr (std::is_same_v<T, std::int32_t*> ||
                             std::is_same_v<T, std::optional<std::int32_t>*>) {
          if (c != '-' && !is_digit(c)) return wrong_type(path, "int32");
          const std::size_t start = pos_;
          const std::string_view number = skip_value();
          auto value = parse_query_int32(number);
          if (!value || number.find_first_of(".eE") != std::string_view::npos) {
            pos_ = start;
            return wrong_type(path, "int32");
          }
          *target = *value;
        } else if constexpr (std::is_same_v<T, bool*> || std::is_same_v<T, std::optional<bool>*>) {
          if (c != 't' && c != 'f') return wrong_type(path, "bool");
          *target = c == 't';
          skip_value();
        } else {
          static_assert(std::is_same_v<T, std::optional<nlohmann::json>*>);
          if (c != '{') return wrong_type(path, "object");
          auto document = read_document(path);
          if (!document) return std::unexpected(std::move(document.error()));
          *target = std::move(*document);
        }
        return {};
      }
    };
    return std::visit(visitor, field.target());
  }

  // Any value as a document model value, numbers as doubles.
  std::expected<nlohmann::json, JsonDecodeError> read_document(const std::string& path) {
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
          object[key] = std::move(*value);
          skip_space();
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
            pos_ = start;
            return std::unexpected(wrong_type(path, "float64").error());
          }
          value = number.starts_with('-') ? -0.0 : 0.0;
        }
        return value;
      }
    }
  }

  // Reads the string at pos_ (which is at its opening quote).
  std::string read_string() {
    std::string out;
    ++pos_;
    while (text_[pos_] != '"') {
      const char c = text_[pos_];
      if (c != '\\') {
        const std::size_t length = common::utf8_sequence_length(text_, pos_);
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

  // After "\u": the code point of the escape, joining a surrogate pair
  // written as two escapes; a lone surrogate gives U+FFFD.
  char32_t read_escaped_code_point() {
    const char32_t first = read_hex4();
    if (first < 0xD800 || first > 0xDFFF) return first;
    if (first <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      const std::size_t saved = pos_;
      pos_ += 2;
      const char32_t second = read_hex4();
      if (second >= 0xDC00 && second <= 0xDFFF) {
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
      }
      pos_ = saved;
    }
    return kReplacement;
  }

  char32_t read_hex4() {
    unsigned value = 0;
    std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, value, 16);
    pos_ += 4;
    return value;
  }

  // Skips the value at pos_ and returns its bytes.
  std::string_view skip_value() {
    const std::size_t start = pos_;
    int depth = 0;
    do {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        while (text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
        ++pos_;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++pos_;
      } else if (c == '}' || c == ']') {
        --depth;
        ++pos_;
      } else if (is_space(c) || c == ',' || c == ':') {
        ++pos_;
      } else {
        while (pos_ < text_.size() && !is_space(text_[pos_]) &&
               std::string_view(",:]}").find(text_[pos_]) == std::string_view::npos) {
          ++pos_;
        }
      }
    } while (depth > 0);
    return text_.substr(start, pos_ - start);
  }

  Decoded skip_null() {
    pos_ += 4;
    return {};
  }

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  // The member at pos_ does not fit the field; names the value found there.
  Decoded wrong_type(const std::string& path, std::string_view expected) {
    const char c = text_[pos_];
    std::string found = c == '{'               ? "object"
                        : c == '['             ? "array"
                        : c == '"'             ? "string"
                        : c == 't' || c == 'f' ? "bool"
                                               : "number " + std::string(skip_value());
    return std::unexpected(JsonDecodeError{
        .kind = JsonDecodeError::Kind::kWrongType,
        .text = fmt::format("json: cannot unmarshal {} into field {} of type {}", found,
                            quote_text(path), expected),
        .field = path,
        .expected = std::string(expected),
    });
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  UnknownMembers unknown_;
};

}  // namespace

JsonField::JsonField(std::string name, std::string* text) : name_(std::move(name)), target_(text) {}
JsonField::JsonField(std::string name, std::optional<std::string>* text)
    : name_(std::move(name)), target_(text) {}
JsonField::JsonField(std::string name, std::int32_t* number)
    : name_(std::move(name)), target_(number) {}
JsonField::JsonField(std::string name, std::optional<std::int32_t>* number)
    : name_(std::move(name)), target_(number) {}
JsonField::JsonField(std::string name, bool* flag) : name_(std::move(name)), target_(flag) {}
JsonField::JsonField(std::string name, std::optional<bool>* flag)
    : name_(std::move(name)), target_(flag) {}
JsonField::JsonField(std::string name, std::optional<nlohmann::json>* object)
    : name_(std::move(name)), target_(object) {}
JsonField::JsonField(std::string name, RawJson* raw) : name_(std::move(name)), target_(raw) {}
JsonField::JsonField(std::string name, std::vector<JsonField> record)
    : name_(std::move(name)), target_(std::move(record)) {}

std::expected<void, JsonDecodeError> decode_json(std::string_view body,
                                                 const std::vector<JsonField>& record,
                                                 UnknownMembers unknown) {
  auto length = scan_value(body);
  if (!length) return std::unexpected(std::move(length.error()));
  return Reader(body.substr(0, *length), unknown).record(record, "");
}

std::expected<nlohmann::json, JsonDecodeError> decode_json_document(std::string_view text) {
  auto length = scan_value(text);
  if (!length) return std::unexpected(std::move(length.error()));
  for (std::size_t i = *length; i < text.size(); ++i) {
    if (is_space(text[i])) continue;
    return std::unexpected(JsonDecodeError{
        .kind = JsonDecodeError::Kind::kSyntax,
        .text = "invalid character " + quote_char(text[i]) + " after top-level value",
        .offset = i + 1});
  }
  return Reader(text.substr(0, *length), UnknownMembers::kRefuse).document();
}

std::string json_decode_message(const JsonDecodeError& error) {
  switch (error.kind) {
    case JsonDecodeError::Kind::kSyntax:
      return fmt::format("Invalid JSON syntax at byte offset {}", error.offset);
    case JsonDecodeError::Kind::kWrongType:
      return fmt::format("Field '{}' has wrong type (expected {})", error.field, error.expected);
    default:
      if (error.text.size() > kMessageLimit) return error.text.substr(0, kMessageLimit) + "...";
      return error.text;
  }
}

bool decode_json_request(const Request& request, Response& response,
                         const std::vector<JsonField>& record) {
  auto decoded = decode_json(request.body, record);
  if (decoded) return true;
  write_error_json(response, 400, "VALIDATION_ERROR", json_decode_message(decoded.error()));
  return false;
}

}  // namespace kestrova::api
