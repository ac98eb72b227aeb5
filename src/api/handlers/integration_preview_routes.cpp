#include "api/handlers/integration_preview_routes.h"

#include <optional>

#include "api/handlers/handler_support.h"
#include "api/json_response.h"
#include "api/params.h"
#include "catalogue/run_state.h"
#include "engine/run_claim.h"

namespace kestrova::api::handlers {

namespace {

template <typename T>
void number_or_null(common::JsonWriter& out, const std::optional<T>& value) {
  if (value) {
    out.number(*value);
  } else {
    out.null();
  }
}

void write_change(common::JsonWriter& out, const engine::PlannedChange& change) {
  out.begin_object().key("kind").string(engine::kind_text(change.kind));
  out.key("name").string(change.name);
  out.key("new_price");
  number_or_null(out, change.new_price);
  out.key("new_stock");
  number_or_null(out, change.new_stock);
  out.key("old_price");
  number_or_null(out, change.old_price);
  out.key("old_stock");
  number_or_null(out, change.old_stock);
  out.key("product_id").number(std::int64_t{change.product_id});
  out.key("sku").string(change.sku);
  out.end_object();
}

void preview_integration(const RunRouteDeps& deps, const Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  if (auto status = deps.db.run(
          [&](catalogue::Conn& conn) { return catalogue::read_integration_status(conn, *id); });
      !status) {
    if (status.error().is(ErrorKind::kNotFound)) {
      return write_error_json(response, 404, "NOT_FOUND", "Integration not found");
    }
    return answer_catalogue_error(response, status.error());
  }
  // A preview holds the integration like a run, so a run never races it.
  auto claimed = engine::RunClaim::claim_for_preview(deps.db, deps.stop_signal, deps.log, *id);
  if (!claimed) return answer_catalogue_error(response, claimed.error());
  if (!*claimed) {
    return write_error_json(response, 409, "CONFLICT", "Integration is already running");
  }
  auto preview = deps.preview(std::move(**claimed));
  if (!preview) {
    // The source or the shop could not be read: an outside service failed.
    return write_error_json(response, 502, "PREVIEW_FAILED", preview.error().message());
  }
  common::JsonWriter out;
  write_preview(out, *preview);
  write_json(response, 200, std::move(out).finish());
}

}  // namespace

void write_preview(common::JsonWriter& out, const engine::SyncPreview& preview) {
  const engine::SyncPlan& plan = preview.plan;
  out.begin_object().key("changes").begin_array();
  for (const engine::PlannedChange& change : plan.changes) write_change(out, change);
  out.end_array();
  out.key("excluded").number(std::int64_t{plan.excluded});
  out.key("fetched").number(preview.fetched);
  out.key("missing").number(std::int64_t{plan.missing});
  out.key("previous_fetched");
  number_or_null(out, preview.previous_fetched);
  out.key("shrink_guard_percent").number(preview.shrink_guard_percent);
  out.key("shrink_guard_stops_run").boolean(preview.shrink_guard_stops);
  out.key("to_create").number(std::int64_t{plan.to_create});
  out.key("to_update_both").number(std::int64_t{plan.price_and_stock_changes});
  out.key("to_update_price").number(std::int64_t{plan.price_changes});
  out.key("to_update_stock").number(std::int64_t{plan.stock_changes});
  out.key("to_zero").number(std::int64_t{plan.to_zero});
  out.key("unchanged").number(std::int64_t{plan.unchanged});
  out.key("write_requests").number(plan.write_request_total());
  out.key("write_requests_by_kind").begin_object();
  for (const auto& [request, count] : plan.write_requests) out.key(request).number(count);
  out.end_object();
  out.key("zeroing_held_back").boolean(plan.zeroing_held_back);
  out.end_object();
}

void register_integration_preview_routes(Router& api, const RunRouteDeps& deps) {
  api.handle("POST", "/integrations/{id}/preview", [deps](Request& request, Response& response) {
    preview_integration(deps, request, response);
  });
}

}  // namespace kestrova::api::handlers
