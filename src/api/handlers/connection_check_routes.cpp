#include "api/handlers/connection_check_routes.h"

#include <optional>
#include <string>
#include <string_view>

#include "api/handlers/handler_support.h"
#include "api/json_decode.h"
#include "api/json_response.h"
#include "api/params.h"
#include "api/secret_mask.h"
#include "catalogue/record_ops.h"

namespace kestrova::api::handlers {

namespace {

// The form as create and update take it; only type and config matter here.
struct CheckForm {
  std::string name;
  std::string type;
  std::optional<nlohmann::json> config;
  std::string description;

  std::vector<JsonField> fields() {
    return {{"name", &name}, {"type", &type}, {"config", &config}, {"description", &description}};
  }
};

using Check = engine::CheckOutcome (engine::ConnectionChecks::*)(std::string_view,
                                                                 const nlohmann::json&) const;

void answer_outcome(Response& response, const engine::CheckOutcome& outcome) {
  common::JsonWriter out;
  out.begin_object()
      .key("code")
      .string(outcome.code)
      .key("message")
      .string(outcome.message)
      .key("ok")
      .boolean(outcome.ok)
      .end_object();
  write_json(response, 200, std::move(out).finish());
}

bool has_body(const Request& request) {
  return request.body.find_first_not_of(" \t\r\n") != std::string::npos;
}

nlohmann::json settings_of(const std::optional<nlohmann::json>& config) {
  return config && config->is_object() ? *config : nlohmann::json::object();
}

nlohmann::json stored_settings(const std::optional<std::string>& config) {
  if (!config) return nlohmann::json::object();
  auto parsed = nlohmann::json::parse(*config, nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

void check_form(const engine::ConnectionChecks& checks, Check check, const Request& request,
                Response& response) {
  CheckForm form;
  if (!decode_json_request(request, response, form.fields())) return;
  if (form.type.empty()) return answer_validation_error(response, "Type is required");
  answer_outcome(response, (checks.*check)(form.type, settings_of(form.config)));
}

template <typename Row>
void check_saved(catalogue::Db& db, const engine::ConnectionChecks& checks, Check check,
                 std::string_view noun, const Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  auto row = catalogue::get<Row>(db, *id);
  if (!row && row.error().is(ErrorKind::kNotFound)) {
    return write_error_json(response, 404, "NOT_FOUND", std::string(noun) + " not found");
  }
  if (!row) return answer_catalogue_error(response, row.error());
  if (!has_body(request)) {
    return answer_outcome(response, (checks.*check)(row->type, stored_settings(row->config)));
  }
  CheckForm form;
  if (!decode_json_request(request, response, form.fields())) return;
  if (!form.config) {
    return answer_outcome(response, (checks.*check)(row->type, stored_settings(row->config)));
  }
  // The form may show saved credentials masked: they are used as saved,
  // but only where they would go to the same address.
  if (auto refused = keep_stored_secrets(form.config, row->config)) {
    return answer_validation_error(response, *refused);
  }
  answer_outcome(response, (checks.*check)(row->type, settings_of(form.config)));
}

}  // namespace

void register_connection_check_routes(Router& api, catalogue::Db& db,
                                      const engine::ConnectionChecks& checks) {
  api.handle("POST", "/wholesalers/check", [&checks](Request& request, Response& response) {
    check_form(checks, &engine::ConnectionChecks::check_source, request, response);
  });
  api.handle(
      "POST", "/wholesalers/{id}/check", [&db, &checks](Request& request, Response& response) {
        check_saved<catalogue::Wholesaler>(db, checks, &engine::ConnectionChecks::check_source,
                                           "Wholesaler", request, response);
      });
  api.handle("POST", "/platforms/check", [&checks](Request& request, Response& response) {
    check_form(checks, &engine::ConnectionChecks::check_shop, request, response);
  });
  api.handle("POST", "/platforms/{id}/check", [&db, &checks](Request& request, Response& response) {
    check_saved<catalogue::Platform>(db, checks, &engine::ConnectionChecks::check_shop, "Platform",
                                     request, response);
  });
}

}  // namespace kestrova::api::handlers
