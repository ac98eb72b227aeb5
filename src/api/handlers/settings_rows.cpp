#include "api/handlers/settings_rows.h"

#include <vector>

#include "api/json_decode.h"
#include "api/params.h"
#include "api/secret_mask.h"
#include "catalogue/record_ops.h"

namespace kestrova::api::handlers {

namespace {

// The body of create and update.
struct SettingsRequest {
  std::string name;
  std::string type;
  std::optional<nlohmann::json> config;
  std::string description;

  std::vector<JsonField> fields() {
    return {{"name", &name}, {"type", &type}, {"config", &config}, {"description", &description}};
  }
};

// Copies the request into the row's stored columns (not the type).
template <typename Row>
Status apply(const SettingsRequest& request, Row& row) {
  auto config = stored_config(request.config);
  if (!config) return fail(config.error());
  row.name = request.name;
  row.config = std::move(*config);
  row.description = null_if_empty(request.description);
  return {};
}

}  // namespace

bool has_text_member(const std::optional<nlohmann::json>& config, std::string_view name) {
  if (!config || !config->is_object()) return false;
  auto member = config->find(name);
  return member != config->end() && member->is_string() &&
         !member->get_ref<const std::string&>().empty();
}

template <typename Row>
void create_settings_row(const SettingsRowKind<Row>& kind, catalogue::Db& db,
                         const Request& request, Response& response) {
  SettingsRequest body;
  if (!decode_json_request(request, response, body.fields())) return;
  if (body.name.empty() || body.type.empty()) {
    return answer_validation_error(response, "Name and type are required");
  }
  if (auto problem = kind.check(body.type, body.config)) {
    return answer_validation_error(response, *problem);
  }
  Row row;
  row.type = body.type;
  if (auto applied = apply(body, row); !applied) {
    return answer_catalogue_error(response, applied.error());
  }
  if (auto inserted = catalogue::insert(db, row); !inserted) {
    return answer_catalogue_error(response, inserted.error());
  }
  write_json(response, 201, kind.row.encode(row));
}

template <typename Row>
void update_settings_row(const SettingsRowKind<Row>& kind, catalogue::Db& db,
                         const Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  SettingsRequest body;
  if (!decode_json_request(request, response, body.fields())) return;

  auto row = catalogue::get<Row>(db, *id);
  if (!row && row.error().is(ErrorKind::kNotFound)) {
    return write_error_json(response, 404, "NOT_FOUND", kind.row.not_found());
  }
  if (!row) return answer_catalogue_error(response, row.error());
  if (body.type != row->type) {
    return answer_validation_error(response,
                                   std::string(kind.row.noun) + " type cannot be changed");
  }
  if (auto refused = keep_stored_secrets(body.config, row->config)) {
    return answer_validation_error(response, *refused);
  }
  if (auto problem = kind.check(body.type, body.config)) {
    return answer_validation_error(response, *problem);
  }
  if (auto applied = apply(body, *row); !applied) {
    return answer_catalogue_error(response, applied.error());
  }
  if (auto updated = catalogue::update_columns(db, *row, {"name", "config", "description"});
      !updated) {
    return answer_catalogue_error(response, updated.error());
  }
  auto stored = catalogue::get<Row>(db, *id);
  if (!stored) return answer_catalogue_error(response, stored.error());
  write_json(response, 200, kind.row.encode(*stored));
}

template void create_settings_row(const SettingsRowKind<catalogue::Wholesaler>&, catalogue::Db&,
                                  const Request&, Response&);
template void create_settings_row(const SettingsRowKind<catalogue::Platform>&, catalogue::Db&,
                                  const Request&, Response&);
template void update_settings_row(const SettingsRowKind<catalogue::Wholesaler>&, catalogue::Db&,
                                  const Request&, Response&);
template void update_settings_row(const SettingsRowKind<catalogue::Platform>&, catalogue::Db&,
                                  const Request&, Response&);

}  // namespace kestrova::api::handlers
