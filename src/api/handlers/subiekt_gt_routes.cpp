#include "api/handlers/subiekt_gt_routes.h"

#include <algorithm>
#include <memory>
#include <semaphore>

#include "api/json_decode.h"
#include "api/json_response.h"
#include "common/json_writer.h"

namespace kestrova::api::handlers {
namespace {

constexpr std::int32_t kDefaultPort = 1433;

// Listings in flight at once, shared by every request.
using ListingSlots = std::counting_semaphore<>;

class SlotHold {
 public:
  explicit SlotHold(ListingSlots& slots) : slots_(slots) {}
  ~SlotHold() { slots_.release(); }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

 private:
  ListingSlots& slots_;
};

void answer_failure(Response& response, common::ProcessLog& log, std::string_view error) {
  log.writef("❌ Error fetching warehouses: {}", error);
  write_error_json(response, 500, "connection_error",
                   std::string("Failed to fetch warehouses: ") + std::string(error));
}

void list_warehouses(const SubiektGtWarehouseListing& listing, common::ProcessLog& log,
                     ListingSlots& slots, const Request& request, Response& response) {
  SubiektGtWarehousesRequest body;
  // Lenient: members the request does not declare are ignored.
  auto decoded = decode_json(request.body,
                             {{"server", &body.server},
                              {"port", &body.port},
                              {"database", &body.database},
                              {"authType", &body.auth_type},
                              {"username", &body.username},
                              {"password", &body.password}},
                             UnknownMembers::kIgnore);
  if (!decoded) {
    log.writef("Error decoding request: {}", decoded.error().text);
    return write_error_json(response, 400, "invalid_request", "Invalid request body");
  }
  if (body.server.empty() || body.database.empty() || body.auth_type.empty()) {
    return write_error_json(response, 400, "validation_error",
                            "Missing required fields: server, database, authType");
  }
  if (body.auth_type == "sql_server" && body.username.empty()) {
    return write_error_json(response, 400, "validation_error",
                            "Username is required for SQL Server authentication");
  }
  if (body.port == 0) body.port = kDefaultPort;
  log.writef("🔍 GetSubiektGtWarehouses: Fetching warehouses from {}:{}/{} (auth: {})", body.server,
             body.port, body.database, body.auth_type);

  // Every slot taken means databases are slow to answer already; waiting in
  // line would only tie up another handler thread.
  if (!slots.try_acquire()) {
    return answer_failure(response, log, "too many warehouse listings at once");
  }
  auto listed = [&] {
    SlotHold hold(slots);
    return listing(body);
  }();
  if (!listed) return answer_failure(response, log, listed.error().message());

  common::JsonWriter out;
  out.begin_object().key("warehouses").begin_array();
  for (const WarehouseItem& warehouse : *listed) {
    out.begin_object();
    out.key("id").number(warehouse.id);
    out.key("name").string(warehouse.name);
    out.end_object();
  }
  out.end_array().end_object();
  write_json(response, 200, std::move(out).finish());
}

}  // namespace

void register_subiekt_gt_routes(Router& api, SubiektGtWarehouseListing listing,
                                common::ProcessLog& log, std::size_t max_concurrent) {
  auto slots = std::make_shared<ListingSlots>(
      static_cast<std::ptrdiff_t>(std::min<std::size_t>(max_concurrent, ListingSlots::max())));
  api.handle("POST", "/subiekt-gt/warehouses",
             [listing = std::move(listing), &log, slots](Request& request, Response& response) {
               list_warehouses(listing, log, *slots, request, response);
             });
}

}  // namespace kestrova::api::handlers
