#pragma once
// Per-item faults of the admin API's bulk answers. A 2xx answer (207
// Multi-Status among them) may still refuse some items: each item of
// `results.productsResults` (products), `results` (stocks) or
// `results.productsImagesResults`-like lists carries `faults[]`, `fault`,
// `error` or `errors` objects with `faultCode` and `faultString`. A code of
// 0 (number or text) with no text is no fault.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova::shops::idosell {

// The fault text of one answer item (its own faults and those of its
// result details and sizes), or nullopt when it carries none.
std::optional<std::string> item_fault(const nlohmann::json& item);

// The items of a products answer (`results.productsResults`) in the order
// they stand; empty when the answer has no such list.
std::vector<nlohmann::json> products_results(const nlohmann::json& answer);

// The first fault anywhere in a bulk answer (its own `errors` or any item
// of its results list), or nullopt when none.
std::optional<std::string> first_fault(const nlohmann::json& answer);

}  // namespace kestrova::shops::idosell
