#include "shops/idosell/mapping_index.h"

namespace kestrova::shops::idosell {

MappingIndex::MappingIndex(const std::vector<catalogue::IntegrationProduct>& rows) : rows_(rows) {
  first_row_.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // emplace keeps the first row of a pair that occurs twice.
    first_row_.emplace(key(rows[i].integration_id, rows[i].product_id), i);
  }
}

const catalogue::IntegrationProduct* MappingIndex::find(std::int32_t integration_id,
                                                        std::int32_t product_id) const {
  const auto found = first_row_.find(key(integration_id, product_id));
  return found == first_row_.end() ? nullptr : &rows_[found->second];
}

}  // namespace kestrova::shops::idosell
