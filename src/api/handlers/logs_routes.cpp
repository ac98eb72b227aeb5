/*
 * Answers GET /logs. A request is turned into a page and a filter, one db.run counts the matching
 * lines and then lists the page, and the JSON is written only after both have succeeded. The count
 * and the list take the same filter, so total and total_pages describe the list that data is cut
 * from.
 */
#include "api/handlers/logs_routes.h"

#include <memory>
#include <string>
#include <vector>

#include "api/handlers/handler_support.h"
#include "api/handlers/log_json.h"
#include "api/handlers/paging.h"
#include "api/handlers/response_fields.h"
#include "api/json_response.h"
#include "api/params.h"
#include "catalogue/log_list.h"
#include "common/json_writer.h"

namespace kestrova::api::handlers {

namespace {

constexpr std::int32_t kMaxLogPage = 500;

catalogue::LogFilter log_filter(const Request& request) {
  catalogue::LogFilter filter;
  // Zero, negative and unreadable ids leave the filter unset, so "?integration_id=0" lists every
  // line and not those without an integration.
  if (auto integration = parse_query_int32(request.query_value("integration_id"));
      integration && *integration > 0) {
    filter.integration_id = *integration;
  }
  if (std::string_view level = request.query_value("level"); !level.empty()) {
    filter.level = std::string(level);
  }
  filter.message = std::string(request.query_value("message"));
  return filter;
}

void list_logs(catalogue::Db& db, catalogue::TotalCache& totals, Request& request,
               Response& response) {
  const Page page = read_page(request, "per_page", kMaxLogPage);
  const catalogue::LogFilter filter = log_filter(request);

  std::int64_t total = 0;
  std::vector<catalogue::IntegrationLog> lines;
  // Results go to variables outside the callback, and nothing is written to the response in it, so
  // a failed list after a good count still answers a plain 500.
  auto done = db.run([&](catalogue::Conn& conn) -> Status {
    auto counted = catalogue::count_logs(conn, totals, filter);
    if (!counted) return fail(counted.error());
    total = *counted;
    auto listed = catalogue::list_logs(conn, filter, page.size, page.offset());
    if (!listed) return fail(listed.error());
    lines = std::move(*listed);
    return {};
  });
  if (!done) {
    write_error_json(response, 500, "INTERNAL_ERROR", done.error().message());
    return;
  }
  common::JsonWriter out;
  out.begin_object();
  out.key("data").begin_array();
  for (const auto& line : lines) write_log_line(out, line);
  out.end_array();
  out.key("total").number(total);
  out.key("page").number(page.number);
  out.key("per_page").number(page.size);
  out.key("total_pages").number(page_count(total, page.size));
  out.end_object();
  write_json(response, 200, std::move(out).finish());
}

}  // namespace

void register_log_routes(Router& api, const RunRouteDeps& deps) {
  // One cache serves every request to this route. The handler shares its ownership because it
  // outlives this function; the database is held by address only and must outlive the router.
  auto totals = std::make_shared<catalogue::TotalCache>();
  api.handle("GET", "/logs", [db = &deps.db, totals](Request& request, Response& response) {
    list_logs(*db, *totals, request, response);
  });
}

}  // namespace kestrova::api::handlers
