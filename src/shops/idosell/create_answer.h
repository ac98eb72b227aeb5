#pragma once
// Reading the answer to a create request: `results.productsResults` in the
// order the products were sent.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova::shops::idosell {

struct CreateOutcome {
  bool created = false;
  // The new product's id, or the id of the product that already has the
  // codes; "0" for none.
  std::string id = "0";
  // The item's fault text when it got no id and reports why.
  std::optional<std::string> fault;
};

// One outcome per member of the list that is an object (others give none).
// A `productId` number of 1 or more (fraction dropped) is a creation.
// Otherwise the id is taken from `existingCodes` in the first element of
// `productResultDetails`: the name of its first member when it is an object
// keyed by product id, or the `productId` of its first element when it is
// the documented list of {productId, sizeId, ...} objects.
std::vector<CreateOutcome> read_create_outcomes(const nlohmann::json& answer);

// The leading digits of an id as a number; 0 when it does not begin with
// a digit.
std::int64_t leading_number(std::string_view id);

}  // namespace kestrova::shops::idosell
