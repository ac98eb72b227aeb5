/*
 * Reads one integration's sent stock rows and upserts batches of them, so that (integration_id,
 * product_id) holds at most one row; database errors come back wrapped with the step that failed.
 */
#include "catalogue/sent_stock.h"

#include "common/time_text.h"

namespace kestrova::catalogue {

Result<std::vector<SentStock>> sent_stock(Conn& conn, std::int32_t integration_id) {
  std::vector<SentStock> rows;
  auto read = conn.query(
      "SELECT product_id, shop_product_id, stock, price FROM prestashop_sent_stock "
      "WHERE integration_id = ? ORDER BY product_id",
      [&](const Row& row) {
        rows.push_back({row.int32(0), row.int64(1), row.int64(2), row.opt_real(3)});
      },
      integration_id);
  if (!read) return fail_wrap("failed to read the sent stock", read.error());
  return rows;
}

Status record_sent_stock(Conn& conn, std::int32_t integration_id, std::span<const SentStock> rows) {
  if (rows.empty()) return {};
  return conn.transaction([&](Conn& t) -> Status {
    // On a conflict, excluded is the row being offered. A NULL price there falls through coalesce
    // to the stored one: 9.5 stays 9.5 after a send without a price.
    auto statement = t.prepare_cached(
        "INSERT INTO prestashop_sent_stock (integration_id, product_id, shop_product_id, stock, "
        "price, updated_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (integration_id, product_id) "
        "DO UPDATE SET shop_product_id = excluded.shop_product_id, stock = excluded.stock, "
        "price = coalesce(excluded.price, prestashop_sent_stock.price), "
        "updated_at = excluded.updated_at");
    if (!statement) return fail_wrap("failed to record the sent stock", statement.error());
    // Taken once, so the whole batch shares one updated_at.
    const common::Timestamp now = common::now_local();
    for (const SentStock& row : rows) {
      statement->bind_all(integration_id, row.product_id, row.shop_product_id, row.stock, row.price,
                          now);
      if (auto done = statement->run(); !done) {
        return fail_wrap("failed to record the sent stock", done.error());
      }
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      statement->reset();
    }
    return {};
  });
}

}  // namespace kestrova::catalogue
