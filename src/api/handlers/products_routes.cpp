#include "api/handlers/products_routes.h"

#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "api/handlers/handler_support.h"
#include "api/handlers/paging.h"
#include "api/handlers/response_fields.h"
#include "api/handlers/sql_filter.h"
#include "api/handlers/total_cache.h"
#include "api/json_response.h"
#include "api/params.h"
#include "api/text_response.h"
#include "common/json_writer.h"
#include "common/time_text.h"

namespace kestrova::api::handlers {

namespace {

constexpr std::int32_t kMaxProductPage = 500;

constexpr std::string_view kProductColumns =
    "id, wholesaler_id, wholesaler_product_id, sku, name, description, manufacturer, ean, "
    "weight, width, height, depth, image_urls, price, stock, attributes, created_at, updated_at";

// "Contains" filters cannot use an index to find rows, but this one holds
// every filtered column in list order: counting scans it instead of the
// much wider table, and the page walks it newest first, reading a product
// row only once its entry matches. Left to itself the planner would walk
// the updated_at index and read every row to test it.
constexpr std::string_view kFilteredSource = "products INDEXED BY idx_products_list_filters";

// A decimal integer in the 64-bit signed range, with an optional sign.
std::optional<std::int64_t> parse_int64(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

SqlFilter product_filter(const Request& request) {
  SqlFilter filter;
  if (auto wholesaler = parse_int64(request.query_value("wholesaler_id"))) {
    filter.equals("wholesaler_id", *wholesaler);
  }
  for (std::string_view column : {"wholesaler_product_id", "sku", "ean", "name"}) {
    std::string_view value = request.query_value(column);
    if (!value.empty()) filter.contains(column, value);
  }
  return filter;
}

void write_opt_real(common::JsonWriter& out, const catalogue::Row& row, int col) {
  if (auto value = row.opt_real(col)) {
    out.number(*value);
  } else {
    out.null();
  }
}

void write_opt_text(common::JsonWriter& out, const catalogue::Row& row, int col) {
  write_text_or_null(out, row.opt_text(col));
}

// One product as the list shows it; NULL columns are null, not empty.
void write_product(common::JsonWriter& out, const catalogue::Row& row) {
  out.begin_object();
  out.key("id").number(row.int32(0));
  out.key("wholesaler_id").number(row.int32(1));
  out.key("wholesaler_product_id").string(row.text(2));
  out.key("sku");
  write_opt_text(out, row, 3);
  out.key("name");
  write_opt_text(out, row, 4);
  out.key("description");
  write_opt_text(out, row, 5);
  out.key("manufacturer");
  write_opt_text(out, row, 6);
  out.key("ean");
  write_opt_text(out, row, 7);
  out.key("weight");
  write_opt_real(out, row, 8);
  out.key("width");
  write_opt_real(out, row, 9);
  out.key("height");
  write_opt_real(out, row, 10);
  out.key("depth");
  write_opt_real(out, row, 11);
  out.key("image_urls");
  write_opt_text(out, row, 12);
  out.key("price");
  write_opt_real(out, row, 13);
  out.key("stock");
  if (auto stock = row.opt_int32(14)) {
    out.number(*stock);
  } else {
    out.null();
  }
  out.key("attributes");
  write_raw_or_null(out, row.opt_blob(15));
  out.key("created_at").string(api_time_or_empty(row.timestamp(16)));
  out.key("updated_at").string(api_time_or_empty(row.timestamp(17)));
  out.end_object();
}

// Which of the two failures the list reports as plain text.
enum class ListFailure { kNone, kCount, kFetch };

void list_products(catalogue::Db& db, TotalCache& totals, Request& request, Response& response) {
  const Page page = read_page(request, "limit", kMaxProductPage);
  const SqlFilter filter = product_filter(request);
  const std::string_view source = filter.has_contains() ? kFilteredSource : "products";

  common::JsonWriter out;
  ListFailure failure = ListFailure::kNone;
  std::int64_t total = 0;
  auto done = db.run([&](catalogue::Conn& conn) -> Status {
    auto counted = totals.count(conn, source, filter);
    if (!counted) {
      failure = ListFailure::kCount;
      return fail(counted.error());
    }
    total = *counted;
    failure = ListFailure::kFetch;
    out.begin_object();
    if (auto written =
            write_page_rows(conn, fmt::format("SELECT {} FROM {}", kProductColumns, source), filter,
                            "ORDER BY updated_at DESC, id DESC", page, out, write_product);
        !written) {
      return written;
    }
    failure = ListFailure::kNone;
    return {};
  });
  if (!done) {
    write_plain_text(
        response, 500,
        failure == ListFailure::kCount ? "Failed to count products" : "Failed to fetch products");
    return;
  }
  out.key("pagination").begin_object();
  out.key("limit").number(page.size);
  out.key("page").number(page.number);
  out.key("total").number(total);
  out.end_object().end_object();
  write_json(response, 200, std::move(out).finish());
}

void forced_fetch(const RunRouteDeps& deps, Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  auto exists = deps.db.run([&](catalogue::Conn& conn) {
    return conn.query_value<std::int64_t>("SELECT id FROM wholesalers WHERE id = ?", *id);
  });
  if (!exists) {
    if (exists.error().is(ErrorKind::kNotFound)) {
      write_error_json(response, 404, "NOT_FOUND", "Wholesaler not found");
    } else {
      write_error_json(response, 500, "INTERNAL_ERROR", exists.error().message());
    }
    return;
  }
  // The fetch records its own results; nothing of its outcome reaches the
  // client, so its failure goes to the process log.
  auto started = deps.tasks.start([fetch = deps.forced_fetch, &log = deps.log, id = *id] {
    if (auto fetched = fetch(id); !fetched) {
      log.writef("Forced fetch for wholesaler ID: {} failed: {}", id, fetched.error().message());
    }
  });
  if (!started) {
    write_error_json(response, 500, "INTERNAL_ERROR", started.error().message());
    return;
  }
  write_json(response, 202, std::string(R"({"started":true})"));
}

void clear_wholesaler_products(catalogue::Db& db, Request& request, Response& response) {
  std::string_view segment = request.path_param("id");
  if (segment.empty()) {
    write_error_json(response, 400, "MISSING_ID", "Wholesaler ID is required");
    return;
  }
  auto id = parse_int64(segment);
  if (!id) {
    write_error_json(response, 400, "INVALID_ID", "Invalid wholesaler ID");
    return;
  }
  // One statement: a product still mapped by an integration makes the
  // foreign key refuse all of them.
  auto deleted = db.run([&](catalogue::Conn& conn) {
    return conn.execute("DELETE FROM products WHERE wholesaler_id = ?", *id);
  });
  if (!deleted) {
    write_error_json(response, 500, "DELETION_FAILED", deleted.error().message());
    return;
  }
  // The next run of these integrations must not take the products for
  // unchanged since their last sync.
  auto reset = db.run([&](catalogue::Conn& conn) {
    return conn.execute(
        "UPDATE integrations SET last_successful_sync_at = NULL, updated_at = ? "
        "WHERE wholesaler_id = ?",
        common::now_local(), *id);
  });
  if (!reset) {
    write_error_json(response, 500, "RESET_SYNC_FAILED", reset.error().message());
    return;
  }
  write_json(response, 200,
             std::string(R"({"message":"All products cleared successfully","success":true})"));
}

}  // namespace

void register_product_routes(Router& api, const RunRouteDeps& deps) {
  auto totals = std::make_shared<TotalCache>();
  api.handle("GET", "/products", [db = &deps.db, totals](Request& request, Response& response) {
    list_products(*db, *totals, request, response);
  });
  api.handle("POST", "/wholesalers/{id}/products", [deps](Request& request, Response& response) {
    forced_fetch(deps, request, response);
  });
  api.handle("DELETE", "/wholesalers/{id}/products/clear",
             [db = &deps.db](Request& request, Response& response) {
               clear_wholesaler_products(*db, request, response);
             });
}

}  // namespace kestrova::api::handlers
