#include "api/handlers/wholesalers_handlers.h"

#include "api/handlers/row_handlers.h"
#include "api/handlers/settings_rows.h"
#include "api/params.h"
#include "catalogue/integration_queries.h"

namespace kestrova::api::handlers {

namespace {

using catalogue::Wholesaler;

void write_wholesaler(common::JsonWriter& out, const Wholesaler& row) {
  out.begin_object();
  out.key("id").number(row.id);
  out.key("name").string(row.name);
  out.key("type").string(row.type);
  out.key("config");
  write_config(out, row.config);
  out.key("description").string(row.description.value_or(""));
  out.key("last_processed_at");
  if (row.last_processed_at) {
    out.string(common::format_api_time(*row.last_processed_at));
  } else {
    out.null();
  }
  out.key("created_at").string(api_time_or_empty(row.created_at));
  out.key("updated_at").string(api_time_or_empty(row.updated_at));
  out.end_object();
}

std::optional<std::string_view> check_settings(std::string_view type,
                                               const std::optional<nlohmann::json>& config) {
  if (type == "aw_narzedzia_xml" && !has_text_member(config, "feedUrl")) {
    return "Feed URL is required for AW Narzędzia type";
  }
  return std::nullopt;
}

constexpr SettingsRowKind<Wholesaler> kWholesalers{
    .row = {.noun = "Wholesaler", .write = write_wholesaler},
    .check = check_settings,
};

// Whether any integration, enabled or not, takes its products from the
// wholesaler.
Result<bool> has_integrations(catalogue::Db& db, std::int32_t wholesaler_id) {
  return db.run(
      [&](catalogue::Conn& conn) { return catalogue::wholesaler_in_use(conn, wholesaler_id); });
}

void delete_wholesaler(catalogue::Db& db, const Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  auto used = has_integrations(db, *id);
  if (!used) return answer_catalogue_error(response, used.error());
  if (*used) {
    return answer_validation_error(response, "Cannot delete wholesaler with active integrations");
  }
  answer_row_delete(kWholesalers.row, db, *id, response);
}

}  // namespace

void register_wholesaler_routes(Router& api, catalogue::Db& db) {
  api.handle("GET", "/wholesalers", [&db](Request&, Response& response) {
    answer_row_list(kWholesalers.row, db, response);
  });
  api.handle("POST", "/wholesalers/create", [&db](Request& request, Response& response) {
    create_settings_row(kWholesalers, db, request, response);
  });
  api.handle("GET", "/wholesalers/{id}", [&db](Request& request, Response& response) {
    if (auto id = id_param_or_answer(request, response)) {
      answer_row(kWholesalers.row, db, *id, response);
    }
  });
  api.handle("POST", "/wholesalers/{id}/update", [&db](Request& request, Response& response) {
    update_settings_row(kWholesalers, db, request, response);
  });
  api.handle("DELETE", "/wholesalers/{id}/delete", [&db](Request& request, Response& response) {
    delete_wholesaler(db, request, response);
  });
}

}  // namespace kestrova::api::handlers
