#pragma once
// Reading values out of JSON text that the scanner (json_scanner.h) has
// accepted, and whole-document decoding on top of it. Text is read as UTF-8
// with each invalid byte and each lone surrogate escape turned into U+FFFD;
// numbers are read as doubles.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_scanner.h"

namespace kestrova::common {

// Nesting deeper than this is a syntax fault for decoded JSON.
inline constexpr std::size_t kMaxJsonNesting = 1000;

// A cursor over scanned text. It never meets a syntax fault, so it checks
// none: callers look at the byte under the cursor to decide what to read.
class JsonReader {
 public:
  explicit JsonReader(std::string_view scanned) : text_(scanned) {}

  void skip_space();
  // The byte under the cursor (after skip_space: the first of a value, or
  // one of , : ] }).
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }
  std::size_t position() const { return pos_; }
  void seek(std::size_t position) { pos_ = position; }

  // The string whose opening quote is under the cursor, unescaped.
  std::string read_string();
  // Passes over the value under the cursor and returns its bytes.
  std::string_view skip_value();
  // The value under the cursor as a document model value. A number no
  // double can hold is the wrong type "float64" at `path` (one too close to
  // zero reads as zero); of repeated object members the last one wins.
  std::expected<nlohmann::json, JsonDecodeError> read_document(const std::string& path);
  // The value under the cursor does not fit `expected` at `path`; names
  // what was found ("string", "number 1.5").
  JsonDecodeError wrong_type(const std::string& path, std::string_view expected);

 private:
  char32_t read_escaped_code_point();
  char32_t read_hex4();

  std::string_view text_;
  std::size_t pos_ = 0;
};

// A member name as decoder messages quote it: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string quote_json_key(std::string_view key);

// One whole JSON text (white space around it allowed, nothing else) as a
// document model value, read as JsonReader reads.
std::expected<nlohmann::json, JsonDecodeError> decode_json_document(std::string_view text);

}  // namespace kestrova::common
