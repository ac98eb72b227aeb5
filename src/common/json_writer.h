#pragma once
// The one JSON writer of the system. Output is compact; inside strings <, >
// and & are written as \u003c, \u003e, \u0026 and U+2028/U+2029 as
// \u2028/\u2029; invalid UTF-8 becomes U+FFFD. Doubles are written in the
// shortest text that reads back to the same value: plain decimal for
// 1e-6 <= |x| < 1e21, exponent form outside (1e+21, 1e-7); -0 is "-0".
// NaN and infinities cannot be written and fail the whole encoding.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace kestrova::common {

// Streaming writer for declared-order records (API responses, stored forms).
// Commas and colons are placed by the writer.
class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  JsonWriter& number(std::int64_t value);
  JsonWriter& number(std::uint64_t value);
  JsonWriter& number(double value);  // a non-finite value marks the writer failed
  // Any other integer type (int, unsigned, long long, ...), which would
  // otherwise be ambiguous between the overloads above.
  template <std::integral T>
  requires(!std::same_as<T, bool>) JsonWriter& number(T value) {
    if constexpr (std::is_signed_v<T>)
      return number(static_cast<std::int64_t>(value));
    else
      return number(static_cast<std::uint64_t>(value));
  }
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // Stored JSON text passed through compacted (whitespace outside strings
  // removed, the string escapes above applied, number texts and member order
  // kept); text that is not valid JSON, the empty text included, marks the
  // writer failed. A NULL stored value is written with null().
  JsonWriter& raw(std::string_view json_text);
  // A document model value; objects of nlohmann::json come out with keys in
  // ascending byte order, nlohmann::ordered_json in insertion order.
  JsonWriter& value(const nlohmann::json& value);
  JsonWriter& value(const nlohmann::ordered_json& value);

  // The text written so far, or the first failure.
  Result<std::string> finish() &&;

 private:
  void before_value();
  void close(char open, char close);
  void mark_failed(std::string message);
  template <typename Json>
  void write_document(const Json& value);

  std::string out_;
  // '{' or '[' per open container, innermost last.
  std::string open_;
  // The innermost open container has no member yet.
  bool first_member_ = true;
  bool after_key_ = false;
  std::string failure_;  // empty while the writer is sound
};

// Whole-document helpers over JsonWriter.
Result<std::string> encode_json(const nlohmann::json& value);
Result<std::string> encode_json(const nlohmann::ordered_json& value);

// Shortest round-trip text of a finite double under the rules above.
std::string format_json_double(double value);

}  // namespace kestrova::common
