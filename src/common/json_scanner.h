#pragma once
// The one byte-level JSON syntax check. The strict decoder and the writer's
// raw-JSON compaction both run on it, so they agree on what JSON text is and
// word a fault the same way: "invalid character 'x' after array element",
// placed at the first byte that cannot continue the text.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::common {

bool is_json_space(char c);

// A byte as syntax messages quote it: 'x', '\'' or '\xff'.
std::string quote_json_byte(char c);

// Why JSON text was refused.
struct JsonDecodeError {
  enum class Kind { kEndOfInput, kUnexpectedEnd, kSyntax, kWrongType, kUnknownMember };
  Kind kind;
  // The decoder's own wording: "EOF", "unexpected EOF",
  // "invalid character '}' after object key", `json: unknown field "x"`,
  // "json: cannot unmarshal string into field \"a.b\" of type int32".
  std::string text;
  std::size_t offset = 0;  // kSyntax: bytes read up to and including the offending one
  std::string field{};     // kWrongType: dotted path, "" for the text itself
  std::string expected{};  // kWrongType: type name
};

// Checks JSON text fed one byte at a time. The end of a value is known
// without reading past it, so a caller can stop at the first value.
class JsonScanner {
 public:
  enum class Step {
    kContinue,
    kEndBefore,  // the value ended before this byte (a top-level scalar)
    kEndAfter,   // the value ends with this byte (a closing bracket)
    kError,
  };

  // Containers nested deeper than `max_nesting` are a syntax fault.
  explicit JsonScanner(std::size_t max_nesting) : max_nesting_(max_nesting) {}

  Step feed(char c);
  // At the end of the text: whether the bytes fed form one complete value.
  bool complete();
  // Whether the next byte is read as the plain content of a string (not an
  // escape, not a quote): callers may copy such bytes in runs.
  bool in_string() const { return state_ == State::kString; }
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

  Step to(State next);
  Step begin_value(char c);
  Step literal(std::string_view word);
  Step push(char c, Context context, State next);
  Step end_value(char c);
  Step close();
  Step error(char c, std::string_view context);

  std::size_t max_nesting_;
  State state_ = State::kBeginValue;
  std::vector<Context> stack_;
  std::string_view literal_;
  std::size_t literal_pos_ = 0;
  int hex_digits_ = 0;
  std::string error_;
};

// The length of the first JSON value of `text` (leading white space
// included), or why there is none: "EOF" for no value at all, "unexpected
// EOF" for a text that ends inside the value, else the syntax fault. What
// follows the value is never looked at.
std::expected<std::size_t, JsonDecodeError> scan_json_value(std::string_view text,
                                                            std::size_t max_nesting);

// The same for a text that must hold one value and nothing else but white
// space: anything after the value is a syntax fault.
std::expected<std::size_t, JsonDecodeError> scan_json_text(std::string_view text,
                                                           std::size_t max_nesting);

}  // namespace kestrova::common
