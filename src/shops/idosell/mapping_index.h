#pragma once
// Finds a product's mapping row among the run's `integration_products` rows
// by (integration id, product id) in constant time. Built once per run; the
// row found is the first of the list with that pair, as a scan in order
// would find it.

#include <cstddef>
#include <cstdint>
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
  // An open-addressed table in one allocation: a run looks up every product
  // once, and a node-based map's allocation and pointer chase per entry
  // were most of the grouping's time.
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t row_plus_one = 0;  // 0: empty
  };

  std::size_t home(std::uint64_t key) const;

  const std::vector<catalogue::IntegrationProduct>& rows_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace kestrova::shops::idosell
