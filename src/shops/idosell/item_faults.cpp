/*
 * Searches JSON answers for the first entry that reports a fault and returns its text. Both
 * item_fault() and first_fault() come down to fault_of(), which decides whether a single object is
 * a fault at all. Values of an unexpected type are passed over instead of raising an error, so no
 * result means that no fault was recognised.
 */
#include "shops/idosell/item_faults.h"

#include <fmt/format.h>

namespace kestrova::shops::idosell {
namespace {

// A missing code arrives as null and counts as zero. Text is compared literally, so "00" is not
// zero.
bool is_zero_code(const nlohmann::json& code) {
  if (code.is_null()) return true;
  if (code.is_number()) return code.get<double>() == 0;
  if (code.is_string()) {
    const auto& text = code.get_ref<const std::string&>();
    return text.empty() || text == "0";
  }
  return false;
}

// A {faultCode, faultString} object that reports a fault.
std::optional<std::string> fault_of(const nlohmann::json& fault) {
  if (!fault.is_object()) return std::nullopt;
  const nlohmann::json code = fault.value("faultCode", nlohmann::json());
  const nlohmann::json text = fault.value("faultString", nlohmann::json());
  const std::string message = text.is_string() ? text.get<std::string>() : std::string();
  // Both parts must be empty: code 0 with the text "x" gives "x", and code 5 without text gives
  // "fault 5".
  if (is_zero_code(code) && message.empty()) return std::nullopt;
  if (message.empty()) return fmt::format("fault {}", code.dump());
  return message;
}

std::optional<std::string> first_of_list(const nlohmann::json& list) {
  // A lone object is accepted in place of a list.
  if (!list.is_array()) return fault_of(list);
  for (const auto& fault : list) {
    if (auto found = fault_of(fault)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> item_fault(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  for (const char* key : {"faults", "fault", "error", "errors"}) {
    const auto found = item.find(key);
    if (found == item.end()) continue;
    // An entry with a zero code and no text does not end the search; the later keys and the
    // details are still read.
    if (auto fault = first_of_list(*found)) return fault;
  }
  for (const char* list : {"productResultDetails", "sizes"}) {
    const auto found = item.find(list);
    if (found == item.end() || !found->is_array()) continue;
    for (const auto& detail : *found) {
      if (!detail.is_object()) continue;
      // An existing product named by existingCodes is an answer, not a
      // failure: the create phase links to it.
      if (detail.contains("existingCodes")) continue;
      for (const char* key : {"fault", "error"}) {
        const auto fault = detail.find(key);
        if (fault == detail.end()) continue;
        if (auto text = fault_of(*fault)) return text;
      }
    }
  }
  return std::nullopt;
}

std::vector<nlohmann::json> products_results(const nlohmann::json& answer) {
  if (!answer.is_object()) return {};
  const auto results = answer.find("results");
  if (results == answer.end() || !results->is_object()) return {};
  const auto list = results->find("productsResults");
  if (list == results->end() || !list->is_array()) return {};
  // Returns copies, so the items stay valid after the answer is gone.
  return list->get<std::vector<nlohmann::json>>();
}

std::optional<std::string> first_fault(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  if (const auto errors = answer.find("errors"); errors != answer.end()) {
    if (auto fault = first_of_list(*errors)) return fault;
  }
  const auto results = answer.find("results");
  if (results == answer.end()) return std::nullopt;
  const auto scan = [](const nlohmann::json& list) -> std::optional<std::string> {
    if (!list.is_array()) return std::nullopt;
    for (const auto& item : list) {
      if (auto fault = item_fault(item)) return fault;
    }
    return std::nullopt;
  };
  // Stock answers hold the items directly, others in named lists, which are visited in key order
  // rather than in the order of the answer.
  if (results->is_array()) return scan(*results);
  if (results->is_object()) {
    for (const auto& [name, list] : results->items()) {
      if (auto fault = scan(list)) return fault;
    }
  }
  return std::nullopt;
}

}  // namespace kestrova::shops::idosell
