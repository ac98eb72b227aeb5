#include "api/json_decode.h"

#include <utility>

#include <fmt/format.h>

#include "api/json_response.h"
#include "api/params.h"

namespace kestrova::api {
namespace {

using Decoded = std::expected<void, JsonDecodeError>;

constexpr std::size_t kMessageLimit = 100;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string join_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Fills request records from a value that the scanner accepted.
class RecordReader {
 public:
  RecordReader(std::string_view text, UnknownMembers unknown) : in_(text), unknown_(unknown) {}

  Decoded record(const std::vector<JsonField>& fields, const std::string& path) {
    in_.skip_space();
    const char c = in_.peek();
    if (c == 'n') {
      in_.skip_value();
      return {};
    }
    if (c != '{') return std::unexpected(in_.wrong_type(path, "object"));
    in_.advance();
    while (true) {
      in_.skip_space();
      if (in_.peek() == '}') break;
      std::string key = in_.read_string();
      in_.skip_space();
      in_.advance();  // ':'
      in_.skip_space();
      const JsonField* field = nullptr;
      for (const auto& candidate : fields) {
        if (candidate.name() == key) field = &candidate;
      }
      if (field) {
        if (auto read = member(*field, join_path(path, key)); !read) return read;
      } else if (unknown_ == UnknownMembers::kRefuse) {
        return std::unexpected(
            JsonDecodeError{.kind = JsonDecodeError::Kind::kUnknownMember,
                            .text = "json: unknown field " + common::quote_json_key(key)});
      } else {
        in_.skip_value();
      }
      in_.skip_space();
      if (in_.peek() == ',') in_.advance();
    }
    in_.advance();  // '}'
    return {};
  }

 private:
  Decoded member(const JsonField& field, const std::string& path) {
    const char c = in_.peek();
    auto visitor = [&](auto& target) -> Decoded {
      using T = std::decay_t<decltype(target)>;
      if constexpr (std::is_same_v<T, std::vector<JsonField>>) {
        return record(target, path);
      } else if constexpr (std::is_same_v<T, RawJson*>) {
        target->text = std::string(in_.skip_value());
        return {};
      } else {
        if (c == 'n') {
          if constexpr (requires { target->reset(); }) target->reset();
          in_.skip_value();
          return {};
        }
        if constexpr (std::is_same_v<T, std::string*> ||
                      std::is_same_v<T, std::optional<std::string>*>) {
          if (c != '"') return std::unexpected(in_.wrong_type(path, "string"));
          *target = in_.read_string();
        } else if constexpr (std::is_same_v<T, std::int32_t*> ||
                             std::is_same_v<T, std::optional<std::int32_t>*>) {
          if (c != '-' && !is_digit(c)) return std::unexpected(in_.wrong_type(path, "int32"));
          const std::size_t start = in_.position();
          const std::string_view number = in_.skip_value();
          auto value = parse_query_int32(number);
          if (!value || number.find_first_of(".eE") != std::string_view::npos) {
            in_.seek(start);
            return std::unexpected(in_.wrong_type(path, "int32"));
          }
          *target = *value;
        } else if constexpr (std::is_same_v<T, bool*> || std::is_same_v<T, std::optional<bool>*>) {
          if (c != 't' && c != 'f') return std::unexpected(in_.wrong_type(path, "bool"));
          *target = c == 't';
          in_.skip_value();
        } else {
          static_assert(std::is_same_v<T, std::optional<nlohmann::json>*>);
          if (c != '{') return std::unexpected(in_.wrong_type(path, "object"));
          auto document = in_.read_document(path);
          if (!document) return std::unexpected(std::move(document.error()));
          *target = std::move(*document);
        }
        return {};
      }
    };
    return std::visit(visitor, field.target());
  }

  common::JsonReader in_;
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
  auto length = common::scan_json_value(body, kMaxJsonNesting);
  if (!length) return std::unexpected(std::move(length.error()));
  return RecordReader(body.substr(0, *length), unknown).record(record, "");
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
