#include "api/handlers/integrations_products_routes.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "api/handlers/handler_support.h"
#include "api/handlers/paging.h"
#include "api/json_response.h"
#include "api/params.h"
#include "catalogue/mappings.h"

namespace kestrova::api::handlers {

namespace {

constexpr std::int32_t kMaxMappingPage = 1000;

bool is_ascending(std::string_view requested) {
  std::string upper(requested);
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper == "ASC";
}

void write_mapping(common::JsonWriter& out, const catalogue::IntegrationProduct& row,
                   const catalogue::MappedProduct* product) {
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
  const catalogue::MappingPageQuery query{
      .integration_id = *id,
      .order_by = request.query_value("orderBy"),
      .ascending = is_ascending(request.query_value("order")),
      .limit = page.size,
      .offset = page.offset(),
  };

  auto read =
      db.run([&](catalogue::Conn& conn) { return catalogue::read_mapping_page(conn, query); });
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
  auto cleared =
      db.run([&](catalogue::Conn& conn) { return catalogue::clear_mappings(conn, *id); });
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
