#pragma once
// Strict decoding of JSON request bodies into request records.
//
// A request record is declared as a list of JsonField, each naming a member
// and the C++ variable it fills. decode_json reads exactly one JSON value from
// the body (whatever follows it is never looked at) and fills the declared
// variables; the first fault in document order is reported:
//   - no value at all (empty or white-space body): "EOF";
//   - the body ends inside the value: "unexpected EOF";
//   - a syntax error: its offset, the count of bytes read up to and
//     including the offending byte (so "x" fails at offset 1);
//   - a member of the wrong JSON type, or a number that the field cannot
//     hold: the dotted member path and the field's type name;
//   - an undeclared member: `json: unknown field "name"`.
// Member names match exactly; of repeated members the last one wins. Text is
// read as UTF-8 with each invalid byte and each lone surrogate escape turned
// into U+FFFD. Nesting deeper than kMaxJsonNesting is a syntax error.
//
// Absent members leave their variable untouched, so a record's initial
// values are its "absent" values. null does the same for plain variables and
// empties the std::optional ones.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/http_types.h"
#include "common/json_reader.h"
#include "common/json_scanner.h"

namespace kestrova::api {

// The scanning, the error and whole-document decoding are common's; the
// API speaks of them under its own names.
using common::decode_json_document;
using common::JsonDecodeError;
using common::kMaxJsonNesting;

// A member kept as the exact bytes received (white space inside included).
struct RawJson {
  std::optional<std::string> text;  // nullopt when absent; "null" when null
};

// One declared member. Type names in wrong-type messages: int32, string,
// bool, object (also for nested records and top-level bodies), raw JSON
// (never wrong), and float64 for a number inside an object member that no
// double can hold (1e400).
class JsonField {
 public:
  JsonField(std::string name, std::string* text);
  JsonField(std::string name, std::optional<std::string>* text);
  // A JSON integer from -2147483648 to 2147483647; fractions, exponents and
  // numbers out of that range are the wrong type.
  JsonField(std::string name, std::int32_t* number);
  JsonField(std::string name, std::optional<std::int32_t>* number);
  JsonField(std::string name, bool* flag);
  JsonField(std::string name, std::optional<bool>* flag);
  // A JSON object, read with every number as a double (keys come out
  // sorted when re-encoded with common::encode_json).
  JsonField(std::string name, std::optional<nlohmann::json>* object);
  // Any JSON value.
  JsonField(std::string name, RawJson* raw);
  // A nested record; null leaves it untouched.
  JsonField(std::string name, std::vector<JsonField> record);

  const std::string& name() const { return name_; }

  using Target = std::variant<std::string*, std::optional<std::string>*, std::int32_t*,
                              std::optional<std::int32_t>*, bool*, std::optional<bool>*,
                              std::optional<nlohmann::json>*, RawJson*, std::vector<JsonField>>;
  const Target& target() const { return target_; }

 private:
  std::string name_;
  Target target_;
};

enum class UnknownMembers { kRefuse, kIgnore };

// Decodes `body` into the variables of `record`. On failure some variables
// may already be filled; callers answer the error and drop the record.
std::expected<void, JsonDecodeError> decode_json(std::string_view body,
                                                 const std::vector<JsonField>& record,
                                                 UnknownMembers unknown = UnknownMembers::kRefuse);

// The message a client is answered with:
//   syntax:     "Invalid JSON syntax at byte offset N"
//   wrong type: "Field 'a.b' has wrong type (expected int32)"
//   otherwise:  the decoder's text, cut to its first 100 bytes + "..." when
//               longer than 100 bytes.
std::string json_decode_message(const JsonDecodeError& error);

// Decodes the request body strictly; on failure answers 400
// VALIDATION_ERROR with json_decode_message and returns false.
bool decode_json_request(const Request& request, Response& response,
                         const std::vector<JsonField>& record);

}  // namespace kestrova::api
