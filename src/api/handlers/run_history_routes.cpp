/*
 * Answers the GET requests for runs, their changes and their logs. A handler checks the path and
 * query values, reads the catalogue inside db.run, and then writes JSON or, for the CSV, leaves a
 * stream on the response. Helpers whose names end in _or_answer return nullopt once they have
 * filled the response, so the caller must then return without writing another answer. All routes
 * share one History, which keeps the totals from one request to the next.
 */
#include "api/handlers/run_history_routes.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/handlers/handler_support.h"
#include "api/handlers/log_json.h"
#include "api/handlers/paging.h"
#include "api/handlers/run_changes_csv.h"
#include "api/json_response.h"
#include "api/params.h"
#include "catalogue/record_ops.h"
#include "catalogue/run_change_totals.h"
#include "catalogue/run_list.h"
#include "common/json_writer.h"

namespace kestrova::api::handlers {

namespace {

using catalogue::Conn;

constexpr std::int32_t kMaxPage = 500;

// What the handlers share: the catalogue and the totals kept between pages.
struct History {
  explicit History(catalogue::Db& catalogue) : db(catalogue) {}

  catalogue::Db& db;
  // This and change_totals are used only inside db.run callbacks, together with the connection of
  // that call. Keep new uses there too, as nothing here locks them separately.
  catalogue::TotalCache run_totals;
  catalogue::RunChangeTotals change_totals;
};

void answer_run_not_found(Response& response) {
  write_error_json(response, 404, "NOT_FOUND", "Run not found");
}

// Gives 0 when either time is absent and also when the end lies before the start: minus 5 ms
// becomes 0. Fractions of a millisecond are cut off, so 1999.6 ms gives 1999.
std::int64_t duration_ms(const catalogue::Run& run) {
  if (!run.started_at || !run.ended_at) return 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      run.ended_at->instant - run.started_at->instant);
  return std::max<std::int64_t>(0, elapsed.count());
}

// Writes a complete object, so it serves both as an element of the data array in list_runs and as
// the whole body in get_run.
void write_run(common::JsonWriter& out, const catalogue::RunListItem& item) {
  const catalogue::Run& run = item.run;
  out.begin_object();
  out.key("id").number(run.id);
  out.key("integration_id").number(run.integration_id);
  out.key("integration_name").string(item.integration_name);
  out.key("trigger").string(catalogue::trigger_text(run.trigger));
  out.key("outcome").string(catalogue::outcome_text(run.outcome));
  out.key("started_at").string(api_time_or_empty(run.started_at));
  out.key("ended_at").string(api_time_or_empty(run.ended_at));
  out.key("duration_ms").number(duration_ms(run));
  out.key("fetched").number(run.fetched);
  out.key("created").number(run.created);
  out.key("updated").number(run.updated);
  out.key("zeroed").number(run.zeroed);
  out.key("failed").number(run.failed);
  out.key("requests").number(run.requests);
  out.key("message").string(run.message);
  out.end_object();
}

// Keeps an absent price or stock apart from a real zero: a stored 0 is written as 0, nullopt as
// null.
template <typename T>
void write_or_null(common::JsonWriter& out, const std::optional<T>& value) {
  if (value) {
    out.number(*value);
  } else {
    out.null();
  }
}

void write_change(common::JsonWriter& out, const catalogue::RunChange& change) {
  out.begin_object();
  out.key("id").number(change.id);
  out.key("product_id").number(change.product_id);
  out.key("shop_product_id").string(change.shop_product_id);
  out.key("name").string(change.name);
  out.key("sku").string(change.sku);
  out.key("ean").string(change.ean);
  out.key("kind").string(catalogue::change_kind_text(change.kind));
  out.key("old_price");
  write_or_null(out, change.old_price);
  out.key("new_price");
  write_or_null(out, change.new_price);
  out.key("old_stock");
  write_or_null(out, change.old_stock);
  out.key("new_stock");
  write_or_null(out, change.new_stock);
  out.key("error");
  // The error is a plain string, so empty text is what marks a change without one; the reader gets
  // null for it.
  if (change.error.empty()) {
    out.null();
  } else {
    out.string(change.error);
  }
  out.end_object();
}

// The members every paged answer ends with.
void write_paging(common::JsonWriter& out, std::int64_t total, const Page& page) {
  // Needs an open object with the data array already closed. The total is the count over all
  // pages, not the length of the page being sent.
  out.key("total").number(total);
  out.key("page").number(page.number);
  out.key("per_page").number(page.size);
  out.key("total_pages").number(page_count(total, page.size));
}

// ?kind= and ?search=; answers 400 and gives nullopt for an unknown kind.
std::optional<catalogue::ChangeFilter> change_filter_or_answer(const Request& request,
                                                               Response& response) {
  catalogue::ChangeFilter filter;
  // An empty kind leaves the filter without one. Only text that is present but does not parse is
  // refused, so a mistyped kind does not pass for an unfiltered list.
  if (std::string_view kind = request.query_value("kind"); !kind.empty()) {
    filter.kind = catalogue::parse_change_kind(kind);
    if (!filter.kind) {
      answer_validation_error(response, fmt::format("Unknown change kind \"{}\"", kind));
      return std::nullopt;
    }
  }
  // Made into a string of its own because the filter can outlive the request: download_changes
  // moves it into a stream that is read after the handler has returned.
  filter.search = std::string(request.query_value("search"));
  return filter;
}

// The run of the {id} segment, or the answer why there is none.
std::optional<catalogue::RunListItem> run_or_answer(Conn& conn, const Request& request,
                                                    Response& response) {
  // The id is checked before the connection is used, so a bad one costs no query.
  auto id = id_param_or_answer(request, response);
  if (!id) return std::nullopt;
  auto item = catalogue::get_run_item(conn, *id);
  if (!item) {
    // Only a missing run is a 404 here; other failures keep their own error and go through the
    // catalogue answer.
    if (item.error().is(ErrorKind::kNotFound)) {
      answer_run_not_found(response);
    } else {
      answer_catalogue_error(response, item.error());
    }
    return std::nullopt;
  }
  return std::move(*item);
}

// Shared by the two run lists, which differ only in the filter. The count and the page are read in
// one db.run call and carried out in locals, so the JSON is built after the catalogue has been let
// go.
void list_runs(History& history, const catalogue::RunFilter& filter, const Page& page,
               Response& response) {
  std::int64_t total = 0;
  std::vector<catalogue::RunListItem> runs;
  auto done = history.db.run([&](Conn& conn) -> Status {
    auto counted = catalogue::count_runs(conn, history.run_totals, filter);
    // The error travels out through the callback's Status and is answered once, after db.run
    // returns.
    if (!counted) return fail(counted.error());
    total = *counted;
    auto listed = catalogue::list_runs(conn, filter, page.size, page.offset());
    if (!listed) return fail(listed.error());
    runs = std::move(*listed);
    return {};
  });
  if (!done) return answer_catalogue_error(response, done.error());
  common::JsonWriter out;
  out.begin_object();
  out.key("data").begin_array();
  for (const auto& run : runs) write_run(out, run);
  out.end_array();
  write_paging(out, total, page);
  out.end_object();
  write_json(response, 200, std::move(out).finish());
}

void list_integration_runs(History& history, Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  // Asked first so that an unknown integration gives a 404, where the list alone would look like
  // an integration that has no runs.
  auto found = history.db.run(
      [&](Conn& conn) { return catalogue::exists<catalogue::Integration>(conn, *id); });
  if (!found) return answer_catalogue_error(response, found.error());
  // The result has two layers: a failed read was answered above, while a successful read that
  // holds false means there is no such row.
  if (!*found) return write_error_json(response, 404, "NOT_FOUND", "Integration not found");
  list_runs(history, {.integration_id = *id}, read_page(request, "per_page", kMaxPage), response);
}

void list_all_runs(History& history, Request& request, Response& response) {
  catalogue::RunFilter filter;
  // A value that does not parse, or is zero or negative, is ignored and the list covers all
  // integrations. An unknown outcome below is treated differently and refused.
  if (auto integration = parse_query_int32(request.query_value("integration_id"));
      integration && *integration > 0) {
    filter.integration_id = *integration;
  }
  if (std::string_view outcome = request.query_value("outcome"); !outcome.empty()) {
    filter.outcome = catalogue::parse_outcome(outcome);
    if (!filter.outcome) {
      return answer_validation_error(response, fmt::format("Unknown run outcome \"{}\"", outcome));
    }
  }
  list_runs(history, filter, read_page(request, "per_page", kMaxPage), response);
}

// The run of the {id} segment in a hold of its own, or the answer why
// there is none.
std::optional<catalogue::RunListItem> read_run_or_answer(History& history, const Request& request,
                                                         Response& response) {
  std::optional<catalogue::RunListItem> item;
  auto done = history.db.run([&](Conn& conn) -> Status {
    item = run_or_answer(conn, request, response);
    // Success is returned even when run_or_answer gave nullopt, because the response is already
    // filled by then. A failing done therefore means that db.run itself failed, and the two
    // answers do not overwrite each other.
    return {};
  });
  if (!done) answer_catalogue_error(response, done.error());
  return item;
}

void get_run(History& history, Request& request, Response& response) {
  auto item = read_run_or_answer(history, request, response);
  if (!item) return;
  common::JsonWriter out;
  write_run(out, *item);
  write_json(response, 200, std::move(out).finish());
}

void list_changes(History& history, Request& request, Response& response) {
  // Checked before the catalogue is entered, so a bad kind is refused without a read.
  auto filter = change_filter_or_answer(request, response);
  if (!filter) return;
  const Page page = read_page(request, "per_page", kMaxPage);
  auto done = history.db.run([&](Conn& conn) -> Status {
    auto item = run_or_answer(conn, request, response);
    // The response already holds the reason; returning an error here would make the code after
    // db.run answer a second time.
    if (!item) return {};
    // Takes the run without the filter, while the total below takes both. With ?kind=price the
    // total covers the matching changes only, but the counts still describe the whole run.
    auto counts = history.change_totals.counts(conn, item->run);
    if (!counts) return fail(counts.error());
    auto total = history.change_totals.total(conn, item->run, *filter);
    if (!total) return fail(total.error());
    auto changes =
        catalogue::list_run_changes(conn, item->run.id, *filter, page.size, page.offset());
    if (!changes) return fail(changes.error());

    // Unlike list_runs, the body is built inside the callback, where the changes and counts are in
    // scope, so the catalogue is held until the JSON is written.
    common::JsonWriter out;
    out.begin_object();
    out.key("data").begin_array();
    for (const auto& change : *changes) write_change(out, change);
    out.end_array();
    write_paging(out, *total, page);
    out.key("counts").begin_object();
    // Walks the fixed list of kinds and not the changes on the page, so a kind that is absent from
    // this page still gets its member.
    for (catalogue::ChangeKind kind : catalogue::kChangeKinds) {
      out.key(catalogue::change_kind_text(kind)).number(counts->of(kind));
    }
    out.end_object();
    out.end_object();
    write_json(response, 200, std::move(out).finish());
    return {};
  });
  if (!done) answer_catalogue_error(response, done.error());
}

// Whatever can be refused is settled before the status and headers are set. Once the body is
// streaming, a failed read can only end the stream with an error, since the 200 has been chosen.
void download_changes(History& history, Request& request, Response& response) {
  auto filter = change_filter_or_answer(request, response);
  if (!filter) return;
  // Stays in force when lang is empty; a language that is given but unknown is refused instead of
  // falling back to Polish.
  auto language = ReportLanguage::kPolish;
  if (std::string_view lang = request.query_value("lang"); !lang.empty()) {
    auto parsed = parse_report_language(lang);
    if (!parsed)
      return answer_validation_error(response, fmt::format("Unknown language \"{}\"", lang));
    language = *parsed;
  }
  // Reads the run in a short call of its own, so the catalogue is not held between this check and
  // the batches that the stream reads later.
  auto item = read_run_or_answer(history, request, response);
  if (!item) return;
  response.status = 200;
  response.headers.set("Content-Type", "text/csv; charset=utf-8");
  response.headers.set("Content-Disposition",
                       fmt::format("attachment; filename=\"run-{}-changes.csv\"", item->run.id));
  // The stream keeps a reference to the catalogue itself and not to the History, so it depends on
  // db staying alive but not on the routes.
  response.stream = run_changes_csv(history.db, item->run.id, std::move(*filter), language);
}

// Follows the same steps as list_changes without a filter. The total is counted anew for each
// request, as History keeps none for log lines.
void list_logs(History& history, Request& request, Response& response) {
  const Page page = read_page(request, "per_page", kMaxPage);
  auto done = history.db.run([&](Conn& conn) -> Status {
    auto item = run_or_answer(conn, request, response);
    if (!item) return {};
    auto total = catalogue::count_run_logs(conn, item->run.id);
    if (!total) return fail(total.error());
    auto lines = catalogue::list_run_logs(conn, item->run.id, page.size, page.offset());
    if (!lines) return fail(lines.error());

    common::JsonWriter out;
    out.begin_object();
    out.key("data").begin_array();
    for (const auto& line : *lines) write_log_line(out, line);
    out.end_array();
    write_paging(out, *total, page);
    out.end_object();
    write_json(response, 200, std::move(out).finish());
    return {};
  });
  if (!done) answer_catalogue_error(response, done.error());
}

}  // namespace

void register_run_history_routes(Router& api, catalogue::Db& db) {
  // Each registered closure holds a copy of this pointer, so the History lives as long as any of
  // the routes, and totals kept by one request are there for the next.
  auto history = std::make_shared<History>(db);
  auto route = [&](std::string_view pattern, void (*handler)(History&, Request&, Response&)) {
    // Captures by value because the closure stays in the router after this function has returned;
    // the outer lambda may capture by reference, as it is used only here.
    api.handle("GET", pattern, [history, handler](Request& request, Response& response) {
      handler(*history, request, response);
    });
  };
  route("/integrations/{id}/runs", list_integration_runs);
  route("/runs", list_all_runs);
  route("/runs/{id}", get_run);
  route("/runs/{id}/changes", list_changes);
  route("/runs/{id}/changes.csv", download_changes);
  route("/runs/{id}/logs", list_logs);
}

}  // namespace kestrova::api::handlers
