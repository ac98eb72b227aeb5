#include "api/handlers/json_document.h"

#include <vector>

namespace kestrova::api::handlers {

namespace {

// Integers too: the written form is that of a double (1e+21, not
// 1000000000000000000000; 9007199254740993 loses its last digit). Without
// recursion, so no nesting depth can exhaust the stack.
void numbers_as_doubles(nlohmann::json& document) {
  std::vector<nlohmann::json*> pending = {&document};
  while (!pending.empty()) {
    nlohmann::json& value = *pending.back();
    pending.pop_back();
    if (value.is_number_integer()) {
      value = value.get<double>();
    } else if (value.is_structured()) {
      for (auto& member : value) pending.push_back(&member);
    }
  }
}

}  // namespace

std::optional<nlohmann::json> parse_json_document(std::string_view text) {
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  numbers_as_doubles(document);
  return document;
}

}  // namespace kestrova::api::handlers
