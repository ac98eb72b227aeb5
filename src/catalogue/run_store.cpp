/*
 * Stores the history of runs in `runs` and `run_changes`. insert_run comes first, because the id
 * it returns is the run_id its changes must carry; add_run_changes then stores those in batches,
 * and finish_run overwrites the outcome and counts at the end. close_interrupted_runs takes that
 * last step for rows still "running", with counts taken from their changes. prune_runs deletes old
 * runs together with their changes.
 */
#include "catalogue/run_store.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "catalogue/run_list.h"
#include "common/time_text.h"

namespace kestrova::catalogue {
namespace {

// Rows per multi-row INSERT: large enough that a batch of a thousand
// changes costs a few dozen statements, far below SQLite's variable limit.
constexpr std::size_t kRowsPerInsert = 50;
// Must match the column list and the placeholders in change_insert_sql and the binds in
// bind_change. It is the step from one row's parameters to the next: the first row binds 1 to 12,
// the second 13 to 24, and a full statement of 50 rows uses 600.
constexpr int kChangeColumns = 12;

// The text depends on `rows` alone, so equal sizes share one cached statement. `rows` must be at
// least 1, since nothing may not follow VALUES.
std::string change_insert_sql(std::size_t rows) {
  std::string sql =
      "INSERT INTO run_changes (run_id, product_id, shop_product_id, name, sku, ean, kind, "
      "old_price, new_price, old_stock, new_stock, error) VALUES ";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) sql += ',';
    sql += "(?,?,?,?,?,?,?,?,?,?,?,?)";
  }
  return sql;
}

// The texts are borrowed: the batch outlives the statement's run, and a
// copy of every text of a large run's report is a cost the run would feel.
void bind_change(Statement& statement, int first, const RunChange& change) {
  statement.bind(first, change.run_id)
      .bind(first + 1, change.product_id)
      .bind_borrowed(first + 2, change.shop_product_id)
      .bind_borrowed(first + 3, change.name)
      .bind_borrowed(first + 4, change.sku)
      .bind_borrowed(first + 5, change.ean)
      .bind_borrowed(first + 6, change_kind_text(change.kind))
      .bind(first + 7, change.old_price)
      .bind(first + 8, change.new_price)
      .bind(first + 9, change.old_stock)
      .bind(first + 10, change.new_stock);
  // An error text set on a change of another kind is not stored; its column becomes NULL.
  if (change.kind == ChangeKind::kFailed) {
    statement.bind_borrowed(first + 11, change.error);
  } else {
    statement.bind(first + 11, nullptr);
  }
}

// Inserts `rows` changes with one statement of that many rows.
Status insert_changes(Conn& conn, std::span<const RunChange> rows) {
  auto statement = conn.prepare_cached(change_insert_sql(rows.size()));
  if (!statement) return fail(statement.error());
  int first = 1;
  for (const RunChange& change : rows) {
    bind_change(*statement, first, change);
    first += kChangeColumns;
  }
  return statement->run();
}

// The `runs` columns read by get_run, in order.
constexpr char kRunColumns[] =
    "id, integration_id, \"trigger\", outcome, started_at, ended_at, fetched, created, updated, "
    "zeroed, failed, requests, message, price_updates, stock_updates, price_stock_updates";

// The indexes are positions in kRunColumns, so a column added in the middle of that list shifts
// them. The three update counts stand last there, at 13 to 15, but are set earlier here because
// designated initializers must follow the order of the struct. A text that does not parse becomes
// kApi or kRunning instead of an error.
Run run_of(const Row& row) {
  return Run{.id = row.int64(0),
             .integration_id = row.int32(1),
             .trigger = parse_trigger(row.text(2)).value_or(RunTrigger::kApi),
             .outcome = parse_outcome(row.text(3)).value_or(RunOutcome::kRunning),
             .started_at = row.timestamp(4),
             .ended_at = row.timestamp(5),
             .fetched = row.int64(6),
             .created = row.int64(7),
             .updated = row.int64(8),
             .price_updates = row.int64(13),
             .stock_updates = row.int64(14),
             .price_stock_updates = row.int64(15),
             .zeroed = row.int64(9),
             .failed = row.int64(10),
             .requests = row.int64(11),
             .message = row.text(12)};
}

}  // namespace

Result<std::int64_t> insert_run(Conn& conn, const Run& run) {
  // ended_at is not among the columns, so a value set in `run` is ignored until finish_run writes
  // it.
  auto inserted = conn.execute(
      "INSERT INTO runs (integration_id, \"trigger\", outcome, started_at, fetched, created, "
      "updated, price_updates, stock_updates, price_stock_updates, zeroed, failed, requests, "
      "message) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      run.integration_id, trigger_text(run.trigger), outcome_text(run.outcome),
      run.started_at.value_or(common::now_local()), run.fetched, run.created, run.updated,
      run.price_updates, run.stock_updates, run.price_stock_updates, run.zeroed, run.failed,
      run.requests, run.message);
  if (!inserted) return fail_wrap("failed to record the run", inserted.error());
  // The id belongs to the connection's latest insert, so no other insert may come between.
  return conn.last_insert_id();
}

Status finish_run(Conn& conn, const Run& run) {
  // The counts replace the stored ones and are not added to them, so `run` must carry the totals.
  // Its integration, trigger and started_at are not written.
  auto updated = conn.execute(
      "UPDATE runs SET outcome = ?, ended_at = ?, fetched = ?, created = ?, updated = ?, "
      "price_updates = ?, stock_updates = ?, price_stock_updates = ?, zeroed = ?, failed = ?, "
      "requests = ?, message = ? WHERE id = ?",
      outcome_text(run.outcome), run.ended_at.value_or(common::now_local()), run.fetched,
      run.created, run.updated, run.price_updates, run.stock_updates, run.price_stock_updates,
      run.zeroed, run.failed, run.requests, run.message, run.id);
  if (!updated) return fail_wrap("failed to record the end of the run", updated.error());
  // In SQL an UPDATE that matches no row succeeds, so a missing run shows only in the count.
  if (*updated == 0) return fail(not_found_error());
  return {};
}

Status close_interrupted_runs(Conn& conn, std::string_view message) {
  // The rows are collected before the first update, so no SELECT on `runs` is still being read
  // while finish_run changes the outcome it filters by.
  std::vector<Run> left;
  auto read = conn.query(
      fmt::format("SELECT {} FROM runs WHERE outcome = ?", kRunColumns),
      [&](const Row& row) { left.push_back(run_of(row)); }, outcome_text(RunOutcome::kRunning));
  if (!read) return fail_wrap("failed to read the runs left running", read.error());
  for (Run& run : left) {
    // The row still has the counts from its insert, as a run that was cut off never reached
    // finish_run; its recorded changes are what tells how far it got.
    auto counts = count_changes_by_kind(conn, run.id);
    if (!counts)
      return fail_wrap("failed to count the changes of a run left running", counts.error());
    set_change_counts(run, *counts);
    run.outcome = RunOutcome::kFailed;
    run.ended_at = common::now_local();
    run.message = std::string(message);
    // The first failure ends the loop. Runs not reached keep the outcome "running", so a later
    // call finds them again.
    if (auto finished = finish_run(conn, run); !finished) return finished;
  }
  return {};
}

Status add_run_changes(Conn& conn, std::span<const RunChange> changes) {
  if (changes.empty()) return {};
  // A report waits for no disk: the run's row, finished at its end, takes
  // the batches before it to the disk with its own commit.
  auto added = conn.transaction(
      [&](Conn& t) -> Status {
        std::size_t start = 0;
        // For 123 changes this runs twice, for 0 to 49 and 50 to 99, and leaves 23 to the loop
        // below. With exactly 50 it runs once and leaves none.
        for (; start + kRowsPerInsert <= changes.size(); start += kRowsPerInsert) {
          if (auto done = insert_changes(t, changes.subspan(start, kRowsPerInsert)); !done) {
            return done;
          }
        }
        // The rest one by one: a statement per odd size would fill the cache.
        for (; start < changes.size(); ++start) {
          if (auto done = insert_changes(t, changes.subspan(start, 1)); !done) return done;
        }
        return {};
      },
      Durability::kProcessCrash);
  if (!added) return fail_wrap("failed to record the run's changes", added.error());
  return {};
}

Status prune_runs(Conn& conn, std::int32_t integration_id, std::size_t keep) {
  // Signed, so that the offset below cannot wrap to a huge number. A `keep` of 0 gives offset -1,
  // which SQLite treats as 0: the newest run would still be kept.
  const auto kept = static_cast<std::int64_t>(keep);
  auto pruned = conn.transaction([&](Conn& t) -> Status {
    // The cut is the id of the oldest kept run; nothing goes when the
    // integration has no more than `keep`.
    auto cut = t.query_value<std::int64_t>(
        "SELECT id FROM runs WHERE integration_id = ? ORDER BY id DESC LIMIT 1 OFFSET ?",
        integration_id, kept - 1);
    // There are fewer than `keep` runs, so no row stands at that offset. With exactly `keep` the
    // cut is the oldest run, and "id < cut" matches nothing.
    if (!cut && cut.error().is(ErrorKind::kNotFound)) return {};
    if (!cut) return fail(cut.error());
    // The changes go first because they are found through their runs: once those rows were
    // deleted, the subquery would return no ids.
    auto changes = t.execute(
        "DELETE FROM run_changes WHERE run_id IN "
        "(SELECT id FROM runs WHERE integration_id = ? AND id < ?)",
        integration_id, *cut);
    if (!changes) return fail(changes.error());
    auto runs =
        t.execute("DELETE FROM runs WHERE integration_id = ? AND id < ?", integration_id, *cut);
    if (!runs) return fail(runs.error());
    return {};
  });
  if (!pruned) return fail_wrap("failed to prune the run history", pruned.error());
  return {};
}

Result<Run> get_run(Conn& conn, std::int64_t run_id) {
  return conn.query_row(fmt::format("SELECT {} FROM runs WHERE id = ?", kRunColumns), run_of,
                        run_id);
}

}  // namespace kestrova::catalogue
