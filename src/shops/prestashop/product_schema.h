#pragma once
// Which product fields a shop has and what it accepts in them, as its
// synopsis schema (/api/products?schema=synopsis) tells: shop versions
// differ (1.6 has no `state`), and some fields the shop sends are never
// written back.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kestrova::shops::prestashop {

struct ProductSchema {
  std::set<std::string, std::less<>> fields;     // the product's elements
  std::set<std::string, std::less<>> read_only;  // removed before a document is written back
  std::map<std::string, std::size_t, std::less<>> max_sizes;  // characters

  bool has(std::string_view field) const { return fields.contains(field); }
  std::size_t max_size(std::string_view field) const;
};

// The product fields and limits of the webservice documentation, for a shop
// whose synopsis cannot be read.
ProductSchema documented_product_schema();

// The schema from a synopsis answer: the elements of its <product>, their
// maxSize, and readOnly ones. The fields the documentation lists as not
// writable stay read-only whatever the synopsis says; limits it leaves out
// are the documented ones.
Result<ProductSchema> read_product_schema(std::string_view synopsis);

}  // namespace kestrova::shops::prestashop
