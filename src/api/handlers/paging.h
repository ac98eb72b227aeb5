#pragma once
// The page of a paged list as its query parameters ask for it.

#include <cstdint>
#include <string_view>

#include "api/http_types.h"

namespace kestrova::api::handlers {

inline constexpr std::int32_t kDefaultPageSize = 50;

struct Page {
  std::int32_t number = 1;  // from 1
  std::int32_t size = kDefaultPageSize;

  // Rows before this page; large page numbers cannot overflow it.
  std::int64_t offset() const { return (std::int64_t{number} - 1) * size; }
};

// "page": a decimal 32-bit integer from 1, else 1. `size_param`: a decimal
// 32-bit integer from 1 to `max_size`, else kDefaultPageSize.
Page read_page(const Request& request, std::string_view size_param, std::int32_t max_size);

// Pages needed for `total` rows: rounded up, 0 for none.
std::int64_t page_count(std::int64_t total, std::int32_t size);

}  // namespace kestrova::api::handlers
