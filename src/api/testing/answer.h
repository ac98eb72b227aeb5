#pragma once
// For the handler tests: an API answer as a test client received it, and the
// texts the tests compare answers with.

#include <regex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrova::api::testing {

struct Answer {
  int status = 0;
  std::string body;
  std::string content_type;

  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// The body with every API time replaced by "<time>", for comparing whole
// bodies.
inline std::string without_times(std::string body) {
  static const std::regex kApiTime(R"("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")");
  return std::regex_replace(body, kApiTime, "\"<time>\"");
}

inline std::string error_body(std::string_view code, std::string_view message) {
  return "{\"code\":\"" + std::string(code) + "\",\"message\":\"" + std::string(message) + "\"}\n";
}

}  // namespace kestrova::api::testing
