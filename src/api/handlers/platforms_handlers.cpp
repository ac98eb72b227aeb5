/*
 * Connects the platform endpoints to the shared row handlers. kPlatforms holds what is particular
 * to a platform: its noun, its JSON form and the check of its settings. Create and update take all
 * of it because they accept settings; list, read and delete take only its row part.
 */
#include "api/handlers/platforms_handlers.h"

#include "api/handlers/row_handlers.h"
#include "api/handlers/settings_rows.h"
#include "api/params.h"

namespace kestrova::api::handlers {

namespace {

using catalogue::Platform;

void write_platform(common::JsonWriter& out, const Platform& row) {
  out.begin_object();
  out.key("id").number(row.id);
  out.key("name").string(row.name);
  out.key("type").string(row.type);
  out.key("config");
  // The row holds the stored credentials, so config goes through write_config, which shows them as
  // a mask, and is not written out raw.
  write_config(out, row.config);
  out.key("description").string(row.description.value_or(""));
  out.key("created_at").string(api_time_or_empty(row.created_at));
  out.key("updated_at").string(api_time_or_empty(row.updated_at));
  out.end_object();
}

// Returns the refusal, or nullopt when the settings will do. The view points at a string literal,
// so it stays valid after the return. Types other than ido-sell pass with any config or none; for
// ido-sell an empty token is refused like a missing one.
std::optional<std::string_view> check_settings(std::string_view type,
                                               const std::optional<nlohmann::json>& config) {
  if (type == "ido-sell" &&
      !(has_text_member(config, "domain") && has_text_member(config, "token"))) {
    return "Domain and API token are required for IdoSell type";
  }
  return std::nullopt;
}

constexpr SettingsRowKind<Platform> kPlatforms{
    .row = {.noun = "Platform", .write = write_platform},
    .check = check_settings,
};

}  // namespace

void register_platform_routes(Router& api, catalogue::Db& db) {
  api.handle("GET", "/platforms", [&db](Request&, Response& response) {
    answer_row_list(kPlatforms.row, db, response);
  });
  api.handle("POST", "/platforms/create", [&db](Request& request, Response& response) {
    create_settings_row(kPlatforms, db, request, response);
  });
  api.handle("GET", "/platforms/{id}", [&db](Request& request, Response& response) {
    // A bad id has already been answered by id_param_or_answer, so without an id there is nothing
    // left to write.
    if (auto id = id_param_or_answer(request, response))
      answer_row(kPlatforms.row, db, *id, response);
  });
  api.handle("POST", "/platforms/{id}/update", [&db](Request& request, Response& response) {
    update_settings_row(kPlatforms, db, request, response);
  });
  api.handle("DELETE", "/platforms/{id}/delete", [&db](Request& request, Response& response) {
    if (auto id = id_param_or_answer(request, response)) {
      answer_row_delete(kPlatforms.row, db, *id, response);
    }
  });
}

}  // namespace kestrova::api::handlers
