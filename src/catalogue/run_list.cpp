/*
 * Builds and runs the queries behind run history. A caller's filter is first turned into SQL
 * conditions, and a page of changes and its count take them from the same function, so the two
 * agree on what matches. Rows become records by column position, which ties each reader to the
 * column list it is used with. Changes can be read by offset, or through a cursor that remembers
 * the last id it returned and so must be kept from one batch to the next.
 */
#include "catalogue/run_list.h"

#include <numeric>

#include <fmt/format.h>

#include "catalogue/record_ops.h"

namespace kestrova::catalogue {

namespace {

// "trigger" is an SQL keyword, hence the quotes.
constexpr std::string_view kRunSelect =
    "SELECT runs.id, runs.integration_id, runs.\"trigger\", runs.outcome, runs.started_at, "
    "runs.ended_at, runs.fetched, runs.created, runs.updated, runs.zeroed, runs.failed, "
    "runs.requests, runs.message, COALESCE(integrations.name, ''), runs.price_updates, "
    "runs.stock_updates, runs.price_stock_updates "
    "FROM runs LEFT JOIN integrations ON integrations.id = runs.integration_id";

// read_change takes these by position, from id at 0 to error at 12, so a column added or moved
// here must be changed there too.
constexpr std::string_view kChangeColumns =
    "id, run_id, product_id, shop_product_id, name, sku, ean, kind, old_price, new_price, "
    "old_stock, new_stock, error";

// The indexes follow the order of columns in kRunSelect. The three update counts come last there,
// after the integration's name, hence 14 to 16 at the end.
RunListItem read_run(const Row& row) {
  RunListItem item;
  Run& run = item.run;
  run.id = row.int64(0);
  run.integration_id = row.int32(1);
  // Only the runs write these texts, from the enums; an unknown one keeps
  // the default rather than failing the whole list.
  run.trigger = parse_trigger(row.text(2)).value_or(run.trigger);
  run.outcome = parse_outcome(row.text(3)).value_or(run.outcome);
  run.started_at = row.timestamp(4);
  run.ended_at = row.timestamp(5);
  run.fetched = row.int64(6);
  run.created = row.int64(7);
  run.updated = row.int64(8);
  run.zeroed = row.int64(9);
  run.failed = row.int64(10);
  run.requests = row.int64(11);
  run.message = row.text(12);
  // The left join yields NULL for an integration that is gone, and COALESCE in the select turns it
  // into the empty text read here.
  item.integration_name = row.text(13);
  run.price_updates = row.int64(14);
  run.stock_updates = row.int64(15);
  run.price_stock_updates = row.int64(16);
  return item;
}

RunChange read_change(const Row& row) {
  RunChange change;
  change.id = row.int64(0);
  change.run_id = row.int64(1);
  change.product_id = row.int32(2);
  change.shop_product_id = row.text(3);
  change.name = row.text(4);
  change.sku = row.text(5);
  change.ean = row.text(6);
  // As in read_run, a text that parses to no value leaves the default in place.
  change.kind = parse_change_kind(row.text(7)).value_or(change.kind);
  change.old_price = row.opt_real(8);
  change.new_price = row.opt_real(9);
  change.old_stock = row.opt_int64(10);
  change.new_stock = row.opt_int64(11);
  change.error = row.text(12);
  return change;
}

// The qualified names let one filter serve both list_runs, whose select joins integrations, and
// count_runs, which names the runs table alone.
ListFilter run_filter(const RunFilter& filter) {
  ListFilter out;
  if (filter.integration_id) out.equals("runs.integration_id", *filter.integration_id);
  if (filter.outcome) out.equals("runs.outcome", std::string(outcome_text(*filter.outcome)));
  return out;
}

// The run id is a condition whatever the filter holds, so another run's rows never match. Kind and
// search narrow the rest, and a search is met by either the name or the EAN.
ListFilter change_filter(std::int64_t run_id, const ChangeFilter& filter) {
  ListFilter out;
  out.equals("run_id", run_id);
  if (filter.kind) out.equals("kind", std::string(change_kind_text(*filter.kind)));
  if (!filter.search.empty()) out.contains_any({"name", "ean"}, filter.search);
  return out;
}

// The table name becomes part of the SQL text, while the filter's values are supplied by bind,
// which has to come before the first step.
Result<std::int64_t> count_where(Conn& conn, std::string_view table, const ListFilter& filter) {
  auto statement = conn.prepare(fmt::format("SELECT count(*) FROM {} {}", table, filter.where()));
  if (!statement) return fail(statement.error());
  filter.bind(*statement);
  auto has_row = statement->step();
  if (!has_row) return fail(has_row.error());
  // count(*) without GROUP BY yields one row even when nothing matches, so a count of zero does
  // not end up here.
  if (!*has_row) return fail(not_found_error());
  return statement->row().int64(0);
}

}  // namespace

Result<std::int64_t> count_runs(Conn& conn, TotalCache& totals, const RunFilter& filter) {
  return totals.count(conn, "runs", run_filter(filter));
}

Result<std::vector<RunListItem>> list_runs(Conn& conn, const RunFilter& filter, std::int64_t limit,
                                           std::int64_t offset) {
  std::vector<RunListItem> runs;
  // Ids grow with start times, and the (integration_id, id) index serves
  // this order.
  auto read =
      for_each_page_row(conn, kRunSelect, run_filter(filter), "ORDER BY runs.id DESC", limit,
                        offset, [&](const Row& row) { runs.push_back(read_run(row)); });
  if (!read) return fail(read.error());
  return runs;
}

Result<RunListItem> get_run_item(Conn& conn, std::int64_t run_id) {
  return conn.query_row(fmt::format("{} WHERE runs.id = ?", kRunSelect), read_run, run_id);
}

std::int64_t ChangeCounts::total() const {
  return std::accumulate(by_kind.begin(), by_kind.end(), std::int64_t{0});
}

Result<ChangeCounts> count_changes_by_kind(Conn& conn, std::int64_t run_id) {
  // One walk through the run's range of the (run_id, id, kind) index.
  ChangeCounts counts;
  auto read = conn.query(
      "SELECT kind, count(*) FROM run_changes WHERE run_id = ? GROUP BY kind",
      [&](const Row& row) {
        // Rows whose kind text does not parse are left out. A kind without rows has no group in
        // the result and keeps the zero by_kind starts with.
        if (const auto kind = parse_change_kind(row.text(0))) {
          // The enum's value is the array index, so the kinds must be numbered from 0 and stay
          // below kChangeKinds.size().
          counts.by_kind[static_cast<std::size_t>(*kind)] = row.int64(1);
        }
      },
      run_id);
  if (!read) return fail(read.error());
  return counts;
}

void set_change_counts(Run& run, const ChangeCounts& counts) {
  run.created = counts.of(ChangeKind::kCreated);
  run.price_updates = counts.of(ChangeKind::kPrice);
  run.stock_updates = counts.of(ChangeKind::kStock);
  run.price_stock_updates = counts.of(ChangeKind::kPriceStock);
  // This sum is the equality RunChangeTotals checks before it uses the figures on a run's row, so
  // the four fields have to be set together.
  run.updated = run.price_updates + run.stock_updates + run.price_stock_updates;
  run.zeroed = counts.of(ChangeKind::kZeroed);
  run.failed = counts.of(ChangeKind::kFailed);
}

Result<std::int64_t> count_run_changes(Conn& conn, std::int64_t run_id,
                                       const ChangeFilter& filter) {
  return count_where(conn, "run_changes", change_filter(run_id, filter));
}

Result<std::vector<RunChange>> list_run_changes(Conn& conn, std::int64_t run_id,
                                                const ChangeFilter& filter, std::int64_t limit,
                                                std::int64_t offset) {
  std::vector<RunChange> changes;
  auto read = for_each_page_row(conn, fmt::format("SELECT {} FROM run_changes", kChangeColumns),
                                change_filter(run_id, filter), "ORDER BY id", limit, offset,
                                [&](const Row& row) { changes.push_back(read_change(row)); });
  if (!read) return fail(read.error());
  return changes;
}

// A failed read returns before after_id_ and done_ are touched, so the same batch can be asked for
// again.
Result<std::vector<RunChange>> RunChangeCursor::next(Conn& conn, std::int64_t limit) {
  std::vector<RunChange> changes;
  if (done_) return changes;
  // Built anew for each batch, because the lower bound added below moves with after_id_.
  ListFilter filter = change_filter(run_id_, filter_);
  // Positioned by id rather than counted off, so each batch starts where the
  // index has it.
  filter.greater_than("id", after_id_);
  auto read = for_each_page_row(conn, fmt::format("SELECT {} FROM run_changes", kChangeColumns),
                                filter, "ORDER BY id", limit, 0,
                                [&](const Row& row) { changes.push_back(read_change(row)); });
  if (!read) return fail(read.error());
  if (!changes.empty()) after_id_ = changes.back().id;
  // A full batch does not show whether more follows: five matches read with a limit of 5 leave
  // done_ false, and the next, empty batch sets it. The limit must be above zero, since no size is
  // less than 0 and done_ would never become true.
  done_ = static_cast<std::int64_t>(changes.size()) < limit;
  return changes;
}

Result<std::int64_t> count_run_logs(Conn& conn, std::int64_t run_id) {
  ListFilter filter;
  filter.equals("run_id", run_id);
  return count_where(conn, table_name<IntegrationLog>(), filter);
}

// The condition is the one count_run_logs uses, so pages and total cover the same lines.
Result<std::vector<IntegrationLog>> list_run_logs(Conn& conn, std::int64_t run_id,
                                                  std::int64_t limit, std::int64_t offset) {
  ListFilter filter;
  filter.equals("run_id", run_id);
  std::vector<IntegrationLog> lines;
  auto read = for_each_page_row(
      conn,
      fmt::format("SELECT {} FROM {}", column_list<IntegrationLog>(), table_name<IntegrationLog>()),
      filter, "ORDER BY id", limit, offset,
      [&](const Row& row) { lines.push_back(read_record<IntegrationLog>(conn, row)); });
  if (!read) return fail(read.error());
  return lines;
}

}  // namespace kestrova::catalogue
