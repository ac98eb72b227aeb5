/*
 * Answers requests for the stored products: a filtered page with its total, a background fetch for
 * one wholesaler, and the removal of that wholesaler's products. The handlers are plain functions
 * that register_product_routes binds to their paths together with the database and other
 * dependencies. Listing counts first and then reads the page, sharing a TotalCache between
 * requests. The fetch route only checks that the wholesaler exists and starts a task, so its
 * answer says nothing about the result. Clearing deletes the products first and then forgets the
 * last syncs, in that order.
 */
#include "api/handlers/products_routes.h"

#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/handlers/handler_support.h"
#include "api/handlers/paging.h"
#include "api/handlers/response_fields.h"
#include "api/json_response.h"
#include "api/params.h"
#include "api/text_response.h"
#include "catalogue/integration_queries.h"
#include "catalogue/product_list.h"
#include "catalogue/record_ops.h"
#include "common/json_writer.h"

namespace kestrova::api::handlers {

namespace {

// The largest page a client may ask for. A larger limit is not cut down to it but replaced by the
// default: limit=501 gives 50.
constexpr std::int32_t kMaxProductPage = 500;

// A decimal integer in the 64-bit signed range, with an optional sign.
std::optional<std::int64_t> parse_int64(std::string_view text) {
  // std::from_chars reads a minus sign but not a plus, so the plus is removed by hand. Without the
  // second test "+-4" would then be read as -4.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses text with anything left over: "1.5" stops at the point.
  // 9223372036854775808 is one above the largest value and comes back as an error in ec.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A wholesaler_id that is missing or not a whole number becomes nullopt and filters nothing, so
// wholesaler_id=abc lists all wholesalers' products instead of failing. A text parameter left
// empty does not narrow the list either.
catalogue::ProductFilter product_filter(const Request& request) {
  return catalogue::ProductFilter{
      .wholesaler_id = parse_int64(request.query_value("wholesaler_id")),
      .wholesaler_product_id = std::string(request.query_value("wholesaler_product_id")),
      .sku = std::string(request.query_value("sku")),
      .ean = std::string(request.query_value("ean")),
      .name = std::string(request.query_value("name")),
  };
}

void write_opt_real(common::JsonWriter& out, const std::optional<double>& value) {
  if (value) {
    out.number(*value);
  } else {
    out.null();
  }
}

// One product as the list shows it; NULL columns are null, not empty.
void write_product(common::JsonWriter& out, const catalogue::ProductListItem& product) {
  // Keys appear in the answer in the order written here, which the tests compare as exact text.
  out.begin_object();
  out.key("id").number(product.id);
  out.key("wholesaler_id").number(product.wholesaler_id);
  out.key("wholesaler_product_id").string(product.wholesaler_product_id);
  out.key("sku");
  write_text_or_null(out, product.sku);
  out.key("name");
  write_text_or_null(out, product.name);
  out.key("description");
  write_text_or_null(out, product.description);
  out.key("manufacturer");
  write_text_or_null(out, product.manufacturer);
  out.key("ean");
  write_text_or_null(out, product.ean);
  out.key("weight");
  write_opt_real(out, product.weight);
  out.key("width");
  write_opt_real(out, product.width);
  out.key("height");
  write_opt_real(out, product.height);
  out.key("depth");
  write_opt_real(out, product.depth);
  out.key("image_urls");
  write_text_or_null(out, product.image_urls);
  out.key("price");
  write_opt_real(out, product.price);
  out.key("stock");
  // Tests whether a value is present, not whether it is zero: a stock of 0 is written as 0, and
  // only NULL becomes null.
  if (product.stock) {
    out.number(*product.stock);
  } else {
    out.null();
  }
  out.key("attributes");
  // The column already holds JSON, so it goes out as a nested value; written as a string, it would
  // reach the client quoted and escaped.
  write_raw_or_null(out, product.attributes);
  // The two times are the exception to the rule for NULL columns: they are answered as an empty
  // string.
  out.key("created_at").string(api_time_or_empty(product.created_at));
  out.key("updated_at").string(api_time_or_empty(product.updated_at));
  out.end_object();
}

// Which of the two failures the list reports as plain text.
enum class ListFailure { kNone, kCount, kFetch };

void list_products(catalogue::Db& db, catalogue::TotalCache& totals, Request& request,
                   Response& response) {
  const Page page = read_page(request, "limit", kMaxProductPage);
  const catalogue::ProductFilter filter = product_filter(request);

  // Set inside the callback so that the code after the run can tell which query failed. If the run
  // fails without either query failing, this stays kNone and is answered as a fetch failure.
  ListFailure failure = ListFailure::kNone;
  std::int64_t total = 0;
  std::vector<catalogue::ProductListItem> products;
  auto done = db.run([&](catalogue::Conn& conn) -> Status {
    // The count uses the same filter as the page, so the total covers all matches and not just the
    // rows returned.
    auto counted = catalogue::count_products(conn, totals, filter);
    if (!counted) {
      failure = ListFailure::kCount;
      return fail(counted.error());
    }
    total = *counted;
    auto listed = catalogue::list_products(conn, filter, page.size, page.offset());
    if (!listed) {
      failure = ListFailure::kFetch;
      return fail(listed.error());
    }
    // The rows are moved out so that the JSON is built after the database run has ended.
    products = std::move(*listed);
    return {};
  });
  if (!done) {
    write_plain_text(
        response, 500,
        failure == ListFailure::kCount ? "Failed to count products" : "Failed to fetch products");
    return;
  }
  common::JsonWriter out;
  out.begin_object();
  out.key("data").begin_array();
  for (const auto& product : products) write_product(out, product);
  out.end_array();
  out.key("pagination").begin_object();
  out.key("limit").number(page.size);
  out.key("page").number(page.number);
  out.key("total").number(total);
  out.end_object().end_object();
  write_json(response, 200, std::move(out).finish());
}

// Starts a fetch for an existing wholesaler and answers 202 without waiting for it. Each request
// starts its own task, even while an earlier fetch for the same id is still running.
void forced_fetch(const RunRouteDeps& deps, Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  // The helper has already written the error answer, so nothing more may be written here.
  if (!id) return;
  auto exists = deps.db.run(
      [&](catalogue::Conn& conn) { return catalogue::exists<catalogue::Wholesaler>(conn, *id); });
  // Two levels are tested: first whether the query worked, which is a 500 if not, and then its yes
  // or no, where no is a 404.
  if (!exists) {
    write_error_json(response, 500, "INTERNAL_ERROR", exists.error().message());
    return;
  }
  if (!*exists) {
    write_error_json(response, 404, "NOT_FOUND", "Wholesaler not found");
    return;
  }
  // The fetch records its own results; nothing of its outcome reaches the
  // client, so its failure goes to the process log.
  auto started = deps.tasks.start([fetch = deps.forced_fetch, &log = deps.log, id = *id] {
    // This may run after the handler has returned, so the fetch function and the id are copies.
    // The log is held by reference and has to outlive the task.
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

// Reads the id with parse_int64, which allows a sign and the full 64-bit range. An id that belongs
// to no wholesaler is not an error: nothing is deleted and the answer is still 200.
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
  auto deleted = db.run(
      [&](catalogue::Conn& conn) { return catalogue::remove_wholesaler_products(conn, *id); });
  if (!deleted) {
    write_error_json(response, 500, "DELETION_FAILED", deleted.error().message());
    return;
  }
  // The next run of these integrations must not take the products for
  // unchanged since their last sync.
  auto reset =
      db.run([&](catalogue::Conn& conn) { return catalogue::forget_last_syncs(conn, *id); });
  if (!reset) {
    // By now the deletion has succeeded. Sending the request again deletes nothing more and tries
    // the reset once more.
    write_error_json(response, 500, "RESET_SYNC_FAILED", reset.error().message());
    return;
  }
  write_json(response, 200,
             std::string(R"({"message":"All products cleared successfully","success":true})"));
}

}  // namespace

void register_product_routes(Router& api, const RunRouteDeps& deps) {
  // One cache serves all list requests. The route's handler holds a share of it, which keeps it
  // alive after this function returns.
  auto totals = std::make_shared<catalogue::TotalCache>();
  // Takes the address of the database itself, so the database must outlive the router, while the
  // deps object passed in need not.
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
