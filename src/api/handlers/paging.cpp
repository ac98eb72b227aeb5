/*
 * Reads page number and size from the query, keeping the default for a missing, unreadable or
 * out-of-range value, and turns a row count into pages.
 */
#include "api/handlers/paging.h"

#include "api/params.h"

namespace kestrova::api::handlers {

Page read_page(const Request& request, std::string_view size_param, std::int32_t max_size) {
  Page page;
  if (auto number = parse_query_int32(request.query_value("page")); number && *number >= 1) {
    page.number = *number;
  }
  if (auto size = parse_query_int32(request.query_value(size_param));
      size && *size >= 1 && *size <= max_size) {
    page.size = *size;
  }
  return page;
}

// size must be at least 1, as read_page ensures. For 4 rows at 3 a page: (4 + 3 - 1) / 3 = 2.
std::int64_t page_count(std::int64_t total, std::int32_t size) { return (total + size - 1) / size; }

}  // namespace kestrova::api::handlers
