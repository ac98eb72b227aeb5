#include "shops/idosell/mapping_index.h"

#include <bit>

namespace kestrova::shops::idosell {
namespace {

std::uint64_t key(std::int32_t integration_id, std::int32_t product_id) {
  return (std::uint64_t{static_cast<std::uint32_t>(integration_id)} << 32) |
         static_cast<std::uint32_t>(product_id);
}

}  // namespace

MappingIndex::MappingIndex(const std::vector<catalogue::IntegrationProduct>& rows) : rows_(rows) {
  // At most half full, so that a probe rarely goes past its first slot.
  slots_.resize(std::bit_ceil(rows.size() * 2 + 2));
  mask_ = slots_.size() - 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint64_t k = key(rows[i].integration_id, rows[i].product_id);
    for (std::size_t s = home(k);; s = (s + 1) & mask_) {
      Slot& slot = slots_[s];
      if (slot.row_plus_one == 0) {
        slot = {k, static_cast<std::uint32_t>(i + 1)};
        break;
      }
      if (slot.key == k) break;  // a pair seen before keeps its first row
    }
  }
}

std::size_t MappingIndex::home(std::uint64_t k) const {
  // Fibonacci hashing spreads consecutive ids over the table.
  return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ULL) >> 32) & mask_;
}

const catalogue::IntegrationProduct* MappingIndex::find(std::int32_t integration_id,
                                                        std::int32_t product_id) const {
  const std::uint64_t k = key(integration_id, product_id);
  for (std::size_t s = home(k);; s = (s + 1) & mask_) {
    const Slot& slot = slots_[s];
    if (slot.row_plus_one == 0) return nullptr;
    if (slot.key == k) return &rows_[slot.row_plus_one - 1];
  }
}

}  // namespace kestrova::shops::idosell
