#pragma once
// Readers of the webservice's XML answers. A plain list names each item's id
// in an `id` attribute (<product id="42" xlink:href="…"/>); a list asked for
// with `display` and a single resource carry an `id` child element instead.
// Both are read; an item with neither reads as id 0. The root element's name
// is not checked. Malformed XML and ids that are not integers are errors.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kestrova::shops::prestashop {

// The ids of <list><item> under the root, in document order, such as
// ("products", "product").
Result<std::vector<std::int64_t>> read_listed_ids(std::string_view answer, const char* list,
                                                  const char* item);

// The ids of <products><product> under the root.
Result<std::vector<std::int64_t>> read_product_ids(std::string_view answer);

// The id of <element> under the root, such as the product, manufacturer or
// image a POST created; 0 when the element or its id is missing.
Result<std::int64_t> read_created_id(std::string_view answer, const char* element);

// The id of <product> under the root.
Result<std::int64_t> read_created_product_id(std::string_view answer);

}  // namespace kestrova::shops::prestashop
