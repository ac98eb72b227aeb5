#include "catalogue/product_list.h"

#include <string_view>

#include <fmt/format.h>

#include "catalogue/list_filter.h"

namespace kestrova::catalogue {

namespace {

constexpr std::string_view kProductColumns =
    "id, wholesaler_id, wholesaler_product_id, sku, name, description, manufacturer, ean, "
    "weight, width, height, depth, image_urls, price, stock, attributes, created_at, updated_at";

// "Contains" filters cannot use an index to find rows, but this one holds
// every filtered column in list order: counting scans it instead of the
// much wider table, and the page walks it newest first, reading a product
// row only once its entry matches. Left to itself the planner would walk
// the updated_at index and read every row to test it.
constexpr std::string_view kFilteredSource = "products INDEXED BY idx_products_list_filters";

ListFilter list_filter(const ProductFilter& filter) {
  ListFilter out;
  if (filter.wholesaler_id) out.equals("wholesaler_id", *filter.wholesaler_id);
  const std::pair<std::string_view, const std::string*> contains[] = {
      {"wholesaler_product_id", &filter.wholesaler_product_id},
      {"sku", &filter.sku},
      {"ean", &filter.ean},
      {"name", &filter.name},
  };
  for (const auto& [column, text] : contains) {
    if (!text->empty()) out.contains(column, *text);
  }
  return out;
}

std::string_view source(const ListFilter& filter) {
  return filter.has_contains() ? kFilteredSource : "products";
}

ProductListItem read_item(const Row& row) {
  return ProductListItem{
      .id = row.int32(0),
      .wholesaler_id = row.int32(1),
      .wholesaler_product_id = row.text(2),
      .sku = row.opt_text(3),
      .name = row.opt_text(4),
      .description = row.opt_text(5),
      .manufacturer = row.opt_text(6),
      .ean = row.opt_text(7),
      .weight = row.opt_real(8),
      .width = row.opt_real(9),
      .height = row.opt_real(10),
      .depth = row.opt_real(11),
      .image_urls = row.opt_text(12),
      .price = row.opt_real(13),
      .stock = row.opt_int32(14),
      .attributes = row.opt_blob(15),
      .created_at = row.timestamp(16),
      .updated_at = row.timestamp(17),
  };
}

}  // namespace

Result<std::int64_t> count_products(Conn& conn, TotalCache& totals, const ProductFilter& filter) {
  const ListFilter where = list_filter(filter);
  return totals.count(conn, source(where), where);
}

Result<std::vector<ProductListItem>> list_products(Conn& conn, const ProductFilter& filter,
                                                   std::int64_t limit, std::int64_t offset) {
  const ListFilter where = list_filter(filter);
  std::vector<ProductListItem> items;
  auto read =
      for_each_page_row(conn, fmt::format("SELECT {} FROM {}", kProductColumns, source(where)),
                        where, "ORDER BY updated_at DESC, id DESC", limit, offset,
                        [&](const Row& row) { items.push_back(read_item(row)); });
  if (!read) return fail(read.error());
  return items;
}

Status remove_wholesaler_products(Conn& conn, std::int64_t wholesaler_id) {
  auto deleted = conn.execute("DELETE FROM products WHERE wholesaler_id = ?", wholesaler_id);
  if (!deleted) return fail(deleted.error());
  return {};
}

}  // namespace kestrova::catalogue
