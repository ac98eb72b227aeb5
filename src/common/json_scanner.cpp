/*
 * Checks JSON syntax with a state machine that takes one byte at a time. feed acts on state_,
 * while stack_ holds one entry per open container and tells end_value which byte may follow a
 * finished key, member or element. scan_json_value feeds a text until the first value ends, fails
 * or runs out of bytes, and scan_json_text then allows only white space after it. A scanner has no
 * reset, so each scan makes a new one.
 */
#include "common/json_scanner.h"

#include <fmt/format.h>

namespace kestrova::common {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string quote_json_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  // Printable ASCII is shown as it is; other bytes appear in hex, so 0xFF becomes '\xff'.
  if (u >= 0x20 && u < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("'\\x{:02x}'", u);
}

JsonScanner::Step JsonScanner::feed(char c) {
  switch (state_) {
    case State::kBeginValueOrEmpty:
      if (is_json_space(c)) return Step::kContinue;
      // A closing bracket is accepted only in this state, straight after '['. After a comma the
      // state is kBeginValue, so [1,] is refused.
      if (c == ']') return end_value(c);
      return begin_value(c);
    case State::kBeginValue:
      return begin_value(c);
    case State::kBeginKeyOrEmpty:
      if (is_json_space(c)) return Step::kContinue;
      if (c == '}') {
        // The entry still says kMemberKey, for which end_value would demand a colon. Marking it as
        // a finished member lets the brace close the empty object.
        stack_.back() = Context::kMemberValue;
        return end_value(c);
      }
      [[fallthrough]];
    case State::kBeginKey:
      if (is_json_space(c)) return Step::kContinue;
      if (c != '"') return error(c, "looking for beginning of object key string");
      return to(State::kString);
    case State::kEndValue:
      return end_value(c);
    case State::kString:
      // Keys and string values end alike; the top of stack_ tells end_value whether a colon or a
      // comma comes next.
      if (c == '"') return to(State::kEndValue);
      if (c == '\\') return to(State::kEscape);
      // The cast keeps bytes from 0x80 up out of this test where char is signed. UTF-8 validity is
      // not checked here.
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
      // No digit may follow a leading zero: in [01] the 1 goes to end_value and is refused as a
      // byte after an array element.
      if (c == '0') return to(State::kZero);
      if (is_digit(c)) return to(State::kInteger);
      return error(c, "in numeric literal");
    case State::kInteger:
      if (is_digit(c)) return Step::kContinue;
      [[fallthrough]];
    case State::kZero:
      if (c == '.') return to(State::kDot);
      if (c == 'e' || c == 'E') return to(State::kExponent);
      // A number has no closing byte of its own, so the byte that ends it is also judged as
      // whatever follows the value.
      return end_value(c);
    case State::kDot:
      if (is_digit(c)) return to(State::kFraction);
      return error(c, "after decimal point in numeric literal");
    case State::kFraction:
      if (is_digit(c)) return Step::kContinue;
      if (c == 'e' || c == 'E') return to(State::kExponent);
      return end_value(c);
    case State::kExponent:
      // The sign is optional but a digit is not, so both exponent states share the check below.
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

// A top-level number or literal is complete when a space could follow it.
bool JsonScanner::complete() { return feed(' ') == Step::kEndBefore; }

JsonScanner::Step JsonScanner::to(State next) {
  state_ = next;
  return Step::kContinue;
}

JsonScanner::Step JsonScanner::begin_value(char c) {
  if (is_json_space(c)) return Step::kContinue;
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

JsonScanner::Step JsonScanner::literal(std::string_view word) {
  literal_ = word;
  // begin_value has already matched the first letter.
  literal_pos_ = 1;
  return to(State::kLiteral);
}

JsonScanner::Step JsonScanner::push(char c, Context context, State next) {
  stack_.push_back(context);
  // The new container is counted before the test, so a limit of 1000 admits 1000 levels and
  // refuses the bracket that opens the next.
  if (stack_.size() > max_nesting_) return error(c, "exceeded max depth");
  return to(next);
}

JsonScanner::Step JsonScanner::end_value(char c) {
  // With no container open the value is over whatever the byte is, so c is left to the caller.
  // This also guards the stack_.back() below.
  if (stack_.empty()) return Step::kEndBefore;
  // Leaving the number state here stops [1 2] from being read on as one number.
  if (is_json_space(c)) return to(State::kEndValue);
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

JsonScanner::Step JsonScanner::close() {
  stack_.pop_back();
  // The outermost bracket belongs to the value, hence kEndAfter; an inner one only completes an
  // element or member of its parent.
  if (stack_.empty()) return Step::kEndAfter;
  return to(State::kEndValue);
}

JsonScanner::Step JsonScanner::error(char c, std::string_view context) {
  error_ = "invalid character " + quote_json_byte(c) + " " + std::string(context);
  return Step::kError;
}

std::expected<std::size_t, JsonDecodeError> scan_json_value(std::string_view text,
                                                            std::size_t max_nesting) {
  JsonScanner scanner(max_nesting);
  bool seen_value_byte = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Separates a blank text, reported as "EOF", from one that breaks off inside a value, reported
    // as "unexpected EOF".
    seen_value_byte = seen_value_byte || !is_json_space(text[i]);
    switch (scanner.feed(text[i])) {
      case JsonScanner::Step::kContinue:
        break;
      case JsonScanner::Step::kEndBefore:
        // The byte at i is not part of the value: "12 x" gives 2.
        return i;
      case JsonScanner::Step::kEndAfter:
        return i + 1;
      case JsonScanner::Step::kError:
        return std::unexpected(JsonDecodeError{
            .kind = JsonDecodeError::Kind::kSyntax, .text = scanner.error_text(), .offset = i + 1});
    }
  }
  // A top-level number, string or literal may reach the end of the text with no byte after it to
  // end it.
  if (scanner.complete()) return text.size();
  if (seen_value_byte) {
    return std::unexpected(
        JsonDecodeError{.kind = JsonDecodeError::Kind::kUnexpectedEnd, .text = "unexpected EOF"});
  }
  return std::unexpected(
      JsonDecodeError{.kind = JsonDecodeError::Kind::kEndOfInput, .text = "EOF"});
}

std::expected<std::size_t, JsonDecodeError> scan_json_text(std::string_view text,
                                                           std::size_t max_nesting) {
  auto length = scan_json_value(text, max_nesting);
  if (!length) return length;
  // For "[1] x" the value has length 3; the space at index 3 passes, and x at index 4 is reported
  // with offset 5.
  for (std::size_t i = *length; i < text.size(); ++i) {
    if (is_json_space(text[i])) continue;
    return std::unexpected(JsonDecodeError{
        .kind = JsonDecodeError::Kind::kSyntax,
        .text = "invalid character " + quote_json_byte(text[i]) + " after top-level value",
        .offset = i + 1});
  }
  // White space after the value is checked but not counted in the length.
  return length;
}

}  // namespace kestrova::common
