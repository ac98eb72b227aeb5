#include "api/handlers/logs_routes.h"

#include <memory>
#include <string>

#include <fmt/format.h>

#include "api/handlers/handler_support.h"
#include "api/handlers/paging.h"
#include "api/handlers/response_fields.h"
#include "api/handlers/sql_filter.h"
#include "api/handlers/total_cache.h"
#include "api/json_decode.h"
#include "api/json_response.h"
#include "api/params.h"
#include "common/json_writer.h"

namespace kestrova::api::handlers {

namespace {

constexpr std::int32_t kMaxLogPage = 500;

constexpr std::string_view kLogColumns =
    "id, integration_id, level, message, strategy_type, metadata, error, duration, created_at";

SqlFilter log_filter(const Request& request) {
  SqlFilter filter;
  if (auto integration = parse_query_int32(request.query_value("integration_id"));
      integration && *integration > 0) {
    filter.equals("integration_id", std::int64_t{*integration});
  }
  if (std::string_view level = request.query_value("level"); !level.empty()) {
    filter.equals("level", std::string(level));
  }
  if (std::string_view message = request.query_value("message"); !message.empty()) {
    filter.contains("message", message);
  }
  return filter;
}

// A stored details object; anything that is not a JSON object shows as {}.
void write_details(common::JsonWriter& out, const std::optional<std::string>& stored) {
  if (stored) {
    auto document = decode_json_document(*stored);
    if (document && document->is_object()) {
      out.value(*document);
      return;
    }
  }
  out.begin_object().end_object();
}

void write_log(common::JsonWriter& out, const catalogue::Row& row) {
  out.begin_object();
  out.key("id").number(row.int32(0));
  out.key("integration_id").number(row.int32(1));
  out.key("level").string(row.text(2));
  out.key("message").string(row.text(3));
  out.key("strategy_type").string(row.text(4));
  out.key("metadata");
  write_details(out, row.opt_blob(5));
  out.key("error");
  write_details(out, row.opt_blob(6));
  out.key("duration").number(row.int32(7));
  out.key("created_at").string(api_time_or_empty(row.timestamp(8)));
  out.end_object();
}

void list_logs(catalogue::Db& db, TotalCache& totals, Request& request, Response& response) {
  const Page page = read_page(request, "per_page", kMaxLogPage);
  const SqlFilter filter = log_filter(request);

  common::JsonWriter out;
  std::int64_t total = 0;
  auto done = db.run([&](catalogue::Conn& conn) -> Status {
    auto counted = totals.count(conn, "integration_logs", filter);
    if (!counted) return fail(counted.error());
    total = *counted;
    out.begin_object();
    return write_page_rows(conn, fmt::format("SELECT {} FROM integration_logs", kLogColumns),
                           filter, "ORDER BY created_at DESC, id DESC", page, out, write_log);
  });
  if (!done) {
    write_error_json(response, 500, "INTERNAL_ERROR", done.error().message());
    return;
  }
  out.key("total").number(total);
  out.key("page").number(page.number);
  out.key("per_page").number(page.size);
  out.key("total_pages").number(page_count(total, page.size));
  out.end_object();
  write_json(response, 200, std::move(out).finish());
}

}  // namespace

void register_log_routes(Router& api, const RunRouteDeps& deps) {
  auto totals = std::make_shared<TotalCache>();
  api.handle("GET", "/logs", [db = &deps.db, totals](Request& request, Response& response) {
    list_logs(*db, *totals, request, response);
  });
}

}  // namespace kestrova::api::handlers
