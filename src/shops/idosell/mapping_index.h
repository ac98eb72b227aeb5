#pragma once
// Finds a product's mapping row among the run's `integration_products` rows
// by (integration id, product id) in constant time. Built once per run; the
// row found is the first of the list with that pair, as a scan in order
// would find it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "catalogue/records.h"

namespace kestrova::shops::idosell {

class MappingIndex {
 public:
  explicit MappingIndex(const std::vector<catalogue::IntegrationProduct>& rows);

  // The first row with this integration and product id, or nullptr.
  const catalogue::IntegrationProduct* find(std::int32_t integration_id,
                                            std::int32_t product_id) const;

 private:
  static std::uint64_t key(std::int32_t integration_id, std::int32_t product_id) {
    return (std::uint64_t{static_cast<std::uint32_t>(integration_id)} << 32) |
           static_cast<std::uint32_t>(product_id);
  }

  const std::vector<catalogue::IntegrationProduct>& rows_;
  std::unordered_map<std::uint64_t, std::size_t> first_row_;
};

}  // namespace kestrova::shops::idosell
