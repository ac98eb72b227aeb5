#pragma once
// Readers of the webservice's XML answers. The root element's name is not
// checked; ids are read from `id` child elements, and an element without one
// reads as id 0. Malformed XML and ids that are not integers are errors.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kestrova::shops::prestashop {

// The ids of <warehouses><warehouse><id> under the root, in document order.
Result<std::vector<std::int64_t>> read_warehouse_ids(std::string_view answer);

// The ids of <products><product><id> under the root, in document order.
Result<std::vector<std::int64_t>> read_product_ids(std::string_view answer);

// The id of <product><id> under the root; 0 when either element is missing.
Result<std::int64_t> read_created_product_id(std::string_view answer);

}  // namespace kestrova::shops::prestashop
