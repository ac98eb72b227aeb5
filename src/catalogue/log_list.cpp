/*
 * Lists and counts log lines through one shared translation of LogFilter, so a total and its pages
 * apply the same conditions. The count goes through the cache, while pages are read afresh.
 */
#include "catalogue/log_list.h"

#include <fmt/format.h>

#include "catalogue/list_filter.h"
#include "catalogue/record_ops.h"

namespace kestrova::catalogue {

namespace {

ListFilter list_filter(const LogFilter& filter) {
  ListFilter out;
  // Presence decides here, so an id of 0 or a level of "" is still a condition; only the message
  // treats empty text as none.
  if (filter.integration_id) out.equals("integration_id", *filter.integration_id);
  if (filter.level) out.equals("level", *filter.level);
  if (!filter.message.empty()) out.contains("message", filter.message);
  return out;
}

}  // namespace

Result<std::int64_t> count_logs(Conn& conn, TotalCache& totals, const LogFilter& filter) {
  return totals.count(conn, table_name<IntegrationLog>(), list_filter(filter));
}

Result<std::vector<IntegrationLog>> list_logs(Conn& conn, const LogFilter& filter,
                                              std::int64_t limit, std::int64_t offset) {
  std::vector<IntegrationLog> lines;
  // Lines can share a created_at, and the id then fixes their order across pages.
  auto read = for_each_page_row(
      conn,
      fmt::format("SELECT {} FROM {}", column_list<IntegrationLog>(), table_name<IntegrationLog>()),
      list_filter(filter), "ORDER BY created_at DESC, id DESC", limit, offset,
      [&](const Row& row) { lines.push_back(read_record<IntegrationLog>(conn, row)); });
  if (!read) return fail(read.error());
  return lines;
}

}  // namespace kestrova::catalogue
