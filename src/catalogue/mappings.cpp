/*
 * Reads and writes mapping rows, mostly with one statement per function. The page read is the
 * composite one: it counts the integration's rows, selects one ordered page, then passes that
 * page's product ids to mapped_products. Values are bound as parameters; only column names from a
 * fixed list, the sort direction and integer ids are put into the SQL text.
 */
#include "catalogue/mappings.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "catalogue/record_ops.h"

namespace kestrova::catalogue {

namespace {

// The columns a page may be ordered by; no other text reaches the SQL.
constexpr std::array<std::string_view, 7> kOrderColumns = {
    "id", "created_at", "updated_at", "product_id", "platform_product_id", "price", "quantity"};

// The match is exact, so "price" is accepted while "Price" falls back to created_at. The view
// returned points at a constant of this code and not at the requested text, so it is fit for the
// SQL and outlives the request.
std::string_view order_column(std::string_view requested) {
  auto found = std::ranges::find(kOrderColumns, requested);
  return found == kOrderColumns.end() ? std::string_view("created_at") : *found;
}

}  // namespace

Result<std::vector<IntegrationProduct>> priced_mappings(Conn& conn, std::int32_t integration_id) {
  return select<IntegrationProduct>(
      conn, "WHERE integration_id = ? AND (price IS NOT NULL AND price != '') ORDER BY id",
      integration_id);
}

Result<std::vector<IntegrationProduct>> stocked_mappings(Conn& conn, std::int32_t integration_id) {
  // A NULL quantity fails the comparison, so such a row is left out just like one with 0.
  return select<IntegrationProduct>(conn, "WHERE integration_id = ? AND quantity > 0 ORDER BY id",
                                    integration_id);
}

Result<std::int64_t> count_mappings(Conn& conn, std::int32_t integration_id) {
  return conn.query_value<std::int64_t>(
      "SELECT count(*) FROM integration_products WHERE integration_id = ?", integration_id);
}

Result<std::optional<IntegrationProduct>> find_mapping(Conn& conn, std::int32_t integration_id,
                                                       std::int32_t product_id) {
  // No order is needed, since at most one row can match.
  auto rows = select<IntegrationProduct>(conn, "WHERE integration_id = ? AND product_id = ?",
                                         integration_id, product_id);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<IntegrationProduct>();
  return std::optional<IntegrationProduct>(std::move(rows->front()));
}

Result<std::int32_t> insert_mapping(Conn& conn, IntegrationProduct& row) {
  return insert(conn, row);
}

// With kKeep the price is not among the columns named, so whatever row.price holds is ignored and
// need not be loaded first.
Status update_mapping(Conn& conn, IntegrationProduct& row, MappingPrice price) {
  if (price == MappingPrice::kWrite) {
    return update_columns(conn, row, {"platform_product_id", "quantity", "price"});
  }
  return update_columns(conn, row, {"platform_product_id", "quantity"});
}

Status clear_mappings(Conn& conn, std::int32_t integration_id) {
  // Only the mapping rows are deleted; this statement does not touch the products they refer to.
  auto cleared =
      conn.execute("DELETE FROM integration_products WHERE integration_id = ?", integration_id);
  if (!cleared) return fail(cleared.error());
  return {};
}

Result<MappingPage> read_mapping_page(Conn& conn, const MappingPageQuery& query) {
  MappingPage out;
  // Counted without the limit, so an offset past the last row still reports the full total beside
  // an empty page.
  auto total = conn.query_value<std::int64_t>(
      "SELECT count(*) FROM integration_products WHERE integration_id = ?", query.integration_id);
  if (!total) return fail(total.error());
  out.total = *total;
  const std::string_view column = order_column(query.order_by);
  const std::string_view direction = query.ascending ? "ASC" : "DESC";
  std::string order = fmt::format("{} {}", column, direction);
  // Ordering by price descending gives "price DESC, id DESC"; ordering by id needs no second key,
  // as ids do not tie.
  if (column != "id") order += fmt::format(", id {}", direction);
  auto rows = select<IntegrationProduct>(
      conn, fmt::format("WHERE integration_id = ? ORDER BY {} LIMIT ? OFFSET ?", order),
      query.integration_id, query.limit, query.offset);
  if (!rows) return fail(rows.error());
  out.rows = std::move(*rows);
  // An empty page refers to no products, so the result is complete with the total alone.
  if (out.rows.empty()) return out;

  std::vector<std::int32_t> ids;
  // A product appears once per integration, so these ids do not repeat within a page.
  for (const auto& row : out.rows) ids.push_back(row.product_id);
  auto products = mapped_products(conn, ids);
  if (!products) return fail(products.error());
  out.products = std::move(*products);
  return out;
}

Result<std::map<std::int32_t, MappedProduct>> mapped_products(Conn& conn,
                                                              std::span<const std::int32_t> ids) {
  std::map<std::int32_t, MappedProduct> out;
  // As an empty list would leave "IN ()" in the text, it is answered without a query.
  if (ids.empty()) return out;
  // Ids are numbers written by this code, never text from outside.
  auto read = conn.query(
      fmt::format("SELECT id, name, sku, wholesaler_product_id, ean FROM products WHERE id IN ({})",
                  fmt::join(ids, ",")),
      [&](const Row& row) {
        // The positions follow the SELECT list and the fields follow their order in MappedProduct:
        // 1 is name, 2 sku, 3 wholesaler_product_id, 4 ean. All are text, so a changed order in
        // one place would swap values without a compile error.
        out[row.int32(0)] = MappedProduct{row.text(1), row.text(2), row.text(3), row.text(4)};
      });
  if (!read) return fail(read.error());
  return out;
}

}  // namespace kestrova::catalogue
