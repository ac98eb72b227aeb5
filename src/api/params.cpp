#include "api/params.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "api/json_response.h"

namespace kestrova::api {

Result<std::int32_t> parse_query_int32(std::string_view text) {
  const std::string original(text);
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const bool all_digits =
      !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  if (!all_digits) return fail("invalid number \"" + original + "\"");

  // Leading zeros are allowed and may make the text long; they do not count.
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  std::int64_t magnitude = 0;
  std::errc ec{};
  if (!text.empty()) {
    ec = std::from_chars(text.data(), text.data() + text.size(), magnitude).ec;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (ec != std::errc() || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return fail("number out of range \"" + original + "\"");
  }
  return static_cast<std::int32_t>(value);
}

Result<std::int32_t> parse_id_param(const Request& request) {
  return parse_query_int32(request.path_param("id"));
}

std::optional<std::int32_t> id_param_or_answer(const Request& request, Response& response) {
  auto id = parse_id_param(request);
  if (!id) {
    write_error_json(response, 400, "VALIDATION_ERROR", "Invalid ID parameter");
    return std::nullopt;
  }
  return *id;
}

}  // namespace kestrova::api
