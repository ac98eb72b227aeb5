#include "api/handlers/integrations_products_routes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/handlers/handler_support.h"
#include "api/handlers/paging.h"
#include "api/json_response.h"
#include "api/params.h"
#include "catalogue/record_ops.h"

namespace kestrova::api::handlers {

namespace {

constexpr std::int32_t kMaxMappingPage = 1000;

// The columns a page may be ordered by; request text never reaches the SQL.
constexpr std::array<std::string_view, 7> kOrderColumns = {
    "id", "created_at", "updated_at", "product_id", "platform_product_id", "price", "quantity"};

std::string_view order_column(std::string_view requested) {
  auto found = std::ranges::find(kOrderColumns, requested);
  return found == kOrderColumns.end() ? std::string_view("created_at") : *found;
}

std::string_view order_direction(std::string_view requested) {
  std::string upper(requested);
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper == "ASC" ? "ASC" : "DESC";
}

struct ProductNames {
  std::string name;
  std::string sku;
};

struct MappingPage {
  std::int64_t total = 0;
  std::vector<catalogue::IntegrationProduct> rows;
  std::map<std::int32_t, ProductNames> products;
};

Result<MappingPage> read_mapping_page(catalogue::Conn& conn, std::int32_t integration_id,
                                      const Page& page, std::string_view column,
                                      std::string_view direction) {
  MappingPage out;
  auto total = conn.query_value<std::int64_t>(
      "SELECT count(*) FROM integration_products WHERE integration_id = ?", integration_id);
  if (!total) return fail(total.error());
  out.total = *total;
  // Ties are broken by id, so that pages neither repeat nor skip rows.
  std::string order = fmt::format("{} {}", column, direction);
  if (column != "id") order += fmt::format(", id {}", direction);
  auto rows = catalogue::select<catalogue::IntegrationProduct>(
      conn, fmt::format("WHERE integration_id = ? ORDER BY {} LIMIT ? OFFSET ?", order),
      integration_id, std::int64_t{page.size}, page.offset());
  if (!rows) return fail(rows.error());
  out.rows = std::move(*rows);
  if (out.rows.empty()) return out;

  std::vector<std::int32_t> ids;
  for (const auto& row : out.rows) ids.push_back(row.product_id);
  auto read = conn.query(
      fmt::format("SELECT id, name, sku FROM products WHERE id IN ({})", fmt::join(ids, ",")),
      [&](const catalogue::Row& row) {
        out.products[row.int32(0)] = ProductNames{row.text(1), row.text(2)};
      });
  if (!read) return fail(read.error());
  return out;
}

void write_mapping(common::JsonWriter& out, const catalogue::IntegrationProduct& row,
                   const ProductNames* product) {
  out.begin_object();
  out.key("id").number(row.id);
  out.key("integration_id").number(row.integration_id);
  out.key("product_id").number(row.product_id);
  out.key("platform_product_id").string(row.platform_product_id);
  out.key("price").string(row.price.value_or(""));
  out.key("currency").string(row.currency.value_or(""));
  out.key("quantity").number(row.quantity.value_or(0));
  out.key("product_name").string(product ? product->name : "");
  out.key("product_sku").string(product ? product->sku : "");
  out.key("created_at").string(api_time_or_empty(row.created_at));
  out.key("updated_at").string(api_time_or_empty(row.updated_at));
  out.end_object();
}

void list_mappings(catalogue::Db& db, const Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  const Page page = read_page(request, "per_page", kMaxMappingPage);
  const std::string_view column = order_column(request.query_value("orderBy"));
  const std::string_view direction = order_direction(request.query_value("order"));

  auto read = db.run(
      [&](catalogue::Conn& conn) { return read_mapping_page(conn, *id, page, column, direction); });
  if (!read) return answer_catalogue_error(response, read.error());

  common::JsonWriter out;
  out.begin_object().key("data").begin_array();
  for (const auto& row : read->rows) {
    auto product = read->products.find(row.product_id);
    write_mapping(out, row, product == read->products.end() ? nullptr : &product->second);
  }
  out.end_array();
  out.key("total").number(read->total);
  out.key("page").number(page.number);
  out.key("per_page").number(page.size);
  out.key("total_pages").number(page_count(read->total, page.size));
  out.end_object();
  write_json(response, 200, std::move(out).finish());
}

void clear_mappings(catalogue::Db& db, const Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  auto cleared = db.run([&](catalogue::Conn& conn) {
    return conn.execute("DELETE FROM integration_products WHERE integration_id = ?", *id);
  });
  if (!cleared) return answer_catalogue_error(response, cleared.error());
  answer_message(response, "Integration products cleared");
}

}  // namespace

void register_integration_product_routes(Router& api, const RunRouteDeps& deps) {
  api.handle("GET", "/integrations/{id}/products",
             [db = &deps.db](Request& request, Response& response) {
               list_mappings(*db, request, response);
             });
  api.handle("DELETE", "/integrations/{id}/products/clear",
             [db = &deps.db](Request& request, Response& response) {
               clear_mappings(*db, request, response);
             });
}

}  // namespace kestrova::api::handlers
