#pragma once
// For tests: run history rows written with plain SQL, the way the runs
// write them, so the read side is tested without the writer.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/db.h"
#include "catalogue/run_records.h"

namespace kestrova::catalogue::testing {

// Inserts the run (with run.id when it is not 0) and returns its id.
inline std::int64_t add_run(Db& db, const Run& run) {
  auto id = db.run([&](Conn& conn) -> Result<std::int64_t> {
    auto inserted = conn.execute(
        "INSERT INTO runs (id, integration_id, \"trigger\", outcome, started_at, ended_at, "
        "fetched, created, updated, price_updates, stock_updates, price_stock_updates, zeroed, "
        "failed, requests, message) "
        "VALUES (NULLIF(?, 0), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        run.id, run.integration_id, trigger_text(run.trigger), outcome_text(run.outcome),
        run.started_at, run.ended_at, run.fetched, run.created, run.updated, run.price_updates,
        run.stock_updates, run.price_stock_updates, run.zeroed, run.failed, run.requests,
        run.message);
    if (!inserted) return fail(inserted.error());
    return conn.last_insert_id();
  });
  if (!id) throw std::runtime_error(id.error().message());
  return *id;
}

// Inserts the changes in one transaction, each under its own run_id; ids
// follow in the order given. An empty text is stored as NULL where the
// column allows it (the error of a change that did not fail).
inline void add_changes(Db& db, const std::vector<RunChange>& changes) {
  auto done = db.transaction([&](Conn& conn) -> Status {
    auto statement = conn.prepare(
        "INSERT INTO run_changes (run_id, product_id, shop_product_id, name, sku, ean, kind, "
        "old_price, new_price, old_stock, new_stock, error) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULLIF(?, ''))");
    if (!statement) return fail(statement.error());
    for (const RunChange& c : changes) {
      statement->reset();
      statement->bind_all(c.run_id, c.product_id, c.shop_product_id, c.name, c.sku, c.ean,
                          change_kind_text(c.kind), c.old_price, c.new_price, c.old_stock,
                          c.new_stock, c.error);
      if (auto ran = statement->run(); !ran) return ran;
    }
    return {};
  });
  if (!done) throw std::runtime_error(done.error().message());
}

// A log line of the run (NULL run: a line written outside any run).
inline std::int64_t add_log_line(Db& db, std::optional<std::int64_t> run_id,
                                 std::int32_t integration_id, const std::string& message) {
  auto id = db.run([&](Conn& conn) -> Result<std::int64_t> {
    auto inserted = conn.execute(
        "INSERT INTO integration_logs (integration_id, level, message, run_id, created_at) "
        "VALUES (?, 'info', ?, ?, '2025-03-14 10:00:00+01:00')",
        integration_id, message, run_id);
    if (!inserted) return fail(inserted.error());
    return conn.last_insert_id();
  });
  if (!id) throw std::runtime_error(id.error().message());
  return *id;
}

}  // namespace kestrova::catalogue::testing
