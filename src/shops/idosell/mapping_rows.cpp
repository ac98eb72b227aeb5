#include "shops/idosell/mapping_rows.h"

#include <fmt/format.h>

#include "common/time_text.h"

namespace kestrova::shops::idosell {
namespace {

constexpr char kUpdateById[] =
    "UPDATE integration_products SET platform_product_id = ?, quantity = ?, updated_at = ? "
    "WHERE id = ?";
constexpr char kUpdateByIdWithPrice[] =
    "UPDATE integration_products SET platform_product_id = ?, quantity = ?, price = ?, "
    "updated_at = ? WHERE id = ?";
constexpr char kFindPair[] =
    "SELECT id FROM integration_products WHERE integration_id = ? AND product_id = ?";
constexpr char kUpdateFound[] =
    "UPDATE integration_products SET platform_product_id = ?, quantity = ?, price = ?, "
    "updated_at = ? WHERE id = ?";
constexpr char kInsert[] =
    "INSERT INTO integration_products (integration_id, product_id, platform_product_id, "
    "quantity, price, currency, created_at, updated_at) VALUES (?, ?, ?, ?, ?, NULL, ?, ?)";

Status run_cached(catalogue::Conn& conn, const char* sql, const auto&... args) {
  auto statement = conn.prepare_cached(sql);
  if (!statement) return fail(statement.error());
  statement->bind_all(args...);
  return statement->run();
}

Status update_listed(catalogue::Conn& conn, const catalogue::IntegrationProduct& row,
                     const std::string& platform_product_id, std::int64_t stock, double price,
                     const common::Timestamp& now) {
  if (auto text = price_text(price)) {
    return run_cached(conn, kUpdateByIdWithPrice, platform_product_id, stock, *text, now, row.id);
  }
  return run_cached(conn, kUpdateById, platform_product_id, stock, now, row.id);
}

Status store_unlisted(catalogue::Conn& conn, const LinkWrite& link, const common::Timestamp& now) {
  auto find = conn.prepare_cached(kFindPair);
  if (!find) return fail(find.error());
  find->bind_all(link.integration_id, link.product_id);
  auto has_row = find->step();
  if (!has_row) return fail(has_row.error());
  const std::optional<std::string> price = price_text(link.price);
  if (*has_row) {
    const std::int64_t id = find->row().int64(0);
    find->reset();
    return run_cached(conn, kUpdateFound, link.platform_product_id, link.stock, price, now, id);
  }
  find->reset();
  return run_cached(conn, kInsert, link.integration_id, link.product_id, link.platform_product_id,
                    link.stock, price, now, now);
}

// Runs write(conn, i) for each item in one transaction; a row that fails
// keeps its error while the others are kept. A transaction that cannot
// begin or commit fails every row with that error.
template <typename Write>
std::vector<Status> write_each(catalogue::Db& db, std::size_t count, Write&& write) {
  std::vector<Status> statuses(count);
  if (count == 0) return statuses;
  const Status committed = db.transaction([&](catalogue::Conn& conn) -> Status {
    for (std::size_t i = 0; i < count; ++i) statuses[i] = write(conn, i);
    return {};
  });
  if (!committed) {
    for (auto& status : statuses) status = fail(committed.error());
  }
  return statuses;
}

}  // namespace

std::optional<std::string> price_text(double price) {
  if (!(price > 0)) return std::nullopt;
  return fmt::format("{:.2f}", price);
}

std::vector<Status> update_rows(catalogue::Db& db, const std::vector<RowUpdate>& updates) {
  const common::Timestamp now = common::now_local();
  return write_each(db, updates.size(), [&](catalogue::Conn& conn, std::size_t i) {
    const RowUpdate& update = updates[i];
    return update_listed(conn, *update.row, update.row->platform_product_id, update.stock,
                         update.price, now);
  });
}

std::vector<Status> store_links(catalogue::Db& db, const std::vector<LinkWrite>& links) {
  const common::Timestamp now = common::now_local();
  return write_each(db, links.size(), [&](catalogue::Conn& conn, std::size_t i) {
    const LinkWrite& link = links[i];
    if (link.listed_row != nullptr) {
      return update_listed(conn, *link.listed_row, link.platform_product_id, link.stock, link.price,
                           now);
    }
    return store_unlisted(conn, link, now);
  });
}

}  // namespace kestrova::shops::idosell
