#include "api/handlers/paging.h"

#include <fmt/format.h>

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

std::int64_t page_count(std::int64_t total, std::int32_t size) { return (total + size - 1) / size; }

Status write_page_rows(catalogue::Conn& conn, std::string_view select, const SqlFilter& filter,
                       std::string_view order, const Page& page, common::JsonWriter& out,
                       const std::function<void(common::JsonWriter&, const catalogue::Row&)>& row) {
  auto statement =
      conn.prepare(fmt::format("{} {} {} LIMIT ? OFFSET ?", select, filter.where(), order));
  if (!statement) return fail(statement.error());
  const int position = filter.bind(*statement);
  statement->bind(position, std::int64_t{page.size});
  statement->bind(position + 1, page.offset());
  out.key("data").begin_array();
  for (;;) {
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) break;
    row(out, statement->row());
  }
  out.end_array();
  return {};
}

}  // namespace kestrova::api::handlers
