#include "api/handlers/integrations_routes.h"

#include <memory>
#include <string>
#include <vector>

#include "api/handlers/handler_support.h"
#include "api/handlers/integrations_json.h"
#include "api/json_decode.h"
#include "api/json_response.h"
#include "api/params.h"
#include "api/secret_mask.h"
#include "catalogue/integration_queries.h"
#include "catalogue/record_ops.h"
#include "catalogue/relations.h"
#include "catalogue/run_state.h"
#include "common/time_text.h"
#include "engine/cron/parser.h"
#include "engine/run_claim.h"

namespace kestrova::api::handlers {

namespace {

// The body of create and update.
struct IntegrationRequest {
  std::string name;
  std::int32_t wholesaler_id = 0;
  std::int32_t platform_id = 0;
  std::optional<std::int32_t> price_tier_id;
  bool is_enabled = false;
  std::optional<nlohmann::json> config;
  std::string schedule;

  std::vector<JsonField> fields() {
    return {{"name", &name},
            {"wholesalerId", &wholesaler_id},
            {"platformId", &platform_id},
            {"priceTierId", &price_tier_id},
            {"isEnabled", &is_enabled},
            {"config", &config},
            {"schedule", &schedule}};
  }
};

// A schedule the scheduler would refuse is refused before anything is
// stored, with the parser's own words.
bool schedule_accepted_or_answer(const IntegrationRequest& body, Response& response) {
  if (body.schedule.empty()) return true;
  if (auto parsed = engine::cron::parse(body.schedule); !parsed) {
    answer_validation_error(response, parsed.error().message());
    return false;
  }
  return true;
}

// The columns that create and update take from the body.
Status apply(const IntegrationRequest& body, catalogue::Integration& row) {
  auto config = stored_config(body.config);
  if (!config) return fail(config.error());
  row.name = body.name;
  row.wholesaler_id = body.wholesaler_id;
  row.platform_id = body.platform_id;
  row.price_tier_id = body.price_tier_id;
  row.is_enabled = body.is_enabled;
  row.config = std::move(*config);
  row.schedule = null_if_empty(body.schedule);
  return {};
}

void answer_integration(Response& response, int status, const catalogue::Integration& row) {
  common::JsonWriter out;
  write_integration(out, row);
  write_json(response, status, std::move(out).finish());
}

void answer_not_found(Response& response) {
  write_error_json(response, 404, "NOT_FOUND", "Integration not found");
}

// {"id":<id>,"message":...}, as the run answers have it.
void answer_id_message(Response& response, int status, std::int32_t id, std::string_view message) {
  common::JsonWriter out;
  out.begin_object().key("id").number(id).key("message").string(message).end_object();
  write_json(response, status, std::move(out).finish());
}

void list_integrations(catalogue::Db& db, Response& response) {
  auto integrations = db.run(catalogue::integrations_with_relations);
  if (!integrations) return answer_catalogue_error(response, integrations.error());
  common::JsonWriter out;
  out.begin_array();
  for (const auto& row : *integrations) write_integration_with_relations(out, row);
  out.end_array();
  write_json(response, 200, std::move(out).finish());
}

void get_integration(catalogue::Db& db, const Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  auto row = db.run([&](catalogue::Conn& conn) -> Result<catalogue::Integration> {
    auto found = catalogue::get<catalogue::Integration>(conn, *id);
    if (!found) return found;
    if (auto related = catalogue::load_relations(conn, *found); !related) {
      return fail(related.error());
    }
    return found;
  });
  if (!row && row.error().is(ErrorKind::kNotFound)) return answer_not_found(response);
  if (!row) return answer_catalogue_error(response, row.error());
  common::JsonWriter out;
  write_integration_with_relations(out, *row);
  write_json(response, 200, std::move(out).finish());
}

void create_integration(const RunRouteDeps& deps, const Request& request, Response& response) {
  IntegrationRequest body;
  if (!decode_json_request(request, response, body.fields())) return;
  if (body.name.empty() || body.wholesaler_id == 0 || body.platform_id == 0) {
    return answer_validation_error(response, "Name, wholesalerId, and platformId are required");
  }
  if (!schedule_accepted_or_answer(body, response)) return;
  catalogue::Integration row{
      .status = std::string(catalogue::status_text(catalogue::IntegrationStatus::kIdle))};
  if (auto applied = apply(body, row); !applied) {
    return answer_catalogue_error(response, applied.error());
  }
  // Referenced rows are checked by the catalogue's foreign keys alone.
  if (auto inserted = catalogue::insert(deps.db, row); !inserted) {
    return answer_catalogue_error(response, inserted.error());
  }
  // Scheduled at once, not only at the next start.
  if (row.is_enabled.value_or(false) && row.schedule) {
    if (auto refreshed = deps.refresh_schedule(row.id); !refreshed) {
      return write_error_json(response, 500, "INTERNAL_ERROR",
                              "Failed to update scheduler: " + refreshed.error().message());
    }
  }
  answer_integration(response, 201, row);
}

void update_integration(const RunRouteDeps& deps, const Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  IntegrationRequest body;
  if (!decode_json_request(request, response, body.fields())) return;
  if (!schedule_accepted_or_answer(body, response)) return;

  // Every member is written whether it was sent or not; only a credential
  // sent as the mask keeps what is stored.
  auto stored = catalogue::get<catalogue::Integration>(deps.db, *id);
  if (!stored && !stored.error().is(ErrorKind::kNotFound)) {
    return answer_catalogue_error(response, stored.error());
  }
  if (stored) {
    if (auto refused = keep_stored_secrets(body.config, stored->config)) {
      return answer_validation_error(response, *refused);
    }
  }
  catalogue::Integration row{.id = *id};
  if (auto applied = apply(body, row); !applied) {
    return answer_catalogue_error(response, applied.error());
  }
  // A run in progress keeps its status, counters and times.
  auto updated = catalogue::update_columns(deps.db, row,
                                           {"name", "wholesaler_id", "platform_id", "price_tier_id",
                                            "is_enabled", "config", "schedule"});
  if (!updated) return answer_catalogue_error(response, updated.error());

  if (auto refreshed = deps.refresh_schedule(*id); !refreshed) {
    return write_error_json(response, 500, "INTERNAL_ERROR",
                            "Failed to update scheduler: " + refreshed.error().message());
  }
  auto written = catalogue::get<catalogue::Integration>(deps.db, *id);
  if (!written) return answer_catalogue_error(response, written.error());
  answer_integration(response, 200, *written);
}

void delete_integration(const RunRouteDeps& deps, const Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  // Its mappings and log lines stay, and a run in progress goes on.
  deps.remove_schedule(*id);
  if (auto removed = catalogue::remove<catalogue::Integration>(deps.db, *id); !removed) {
    return answer_catalogue_error(response, removed.error());
  }
  answer_message(response, "Integration deleted");
}

// The stored status of the integration; kNotFound when there is no row.
Result<std::string> integration_status(catalogue::Db& db, std::int32_t id) {
  return db.run(
      [&](catalogue::Conn& conn) { return catalogue::read_integration_status(conn, id); });
}

void execute_integration(const RunRouteDeps& deps, const Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  if (auto status = integration_status(deps.db, *id); !status) {
    if (status.error().is(ErrorKind::kNotFound)) return answer_not_found(response);
    return answer_catalogue_error(response, status.error());
  }
  // Enabled or not, the integration runs; but never twice at once. The
  // run's stop latch exists from the claim on, so a stop sent before the
  // task gets going is kept for it.
  auto claimed = engine::RunClaim::claim(deps.db, deps.stop_signal, deps.log, *id);
  if (!claimed) return answer_catalogue_error(response, claimed.error());
  if (!*claimed) {
    return write_error_json(response, 409, "CONFLICT", "Integration is already running");
  }
  // Shared only to travel through the copyable task; the task moves it on.
  auto run = std::make_shared<engine::RunClaim>(std::move(**claimed));
  // The owner's word past the shrink guard, for this run only.
  const std::string_view confirm = request.query_value("confirmShrink");
  const engine::RunOptions options{.confirm_shrink = confirm == "true" || confirm == "1",
                                   .trigger = catalogue::RunTrigger::kApi};
  // The run records its own outcome; the client is not told of it. A run
  // that fails is logged as a scheduled one is.
  auto started =
      deps.tasks.start([execute = deps.execute, &log = deps.log, run, options, id = *id] {
        if (auto done = execute(std::move(*run), options); !done) {
          log.writef("Integration {} execution failed: {}", id, done.error().message());
        }
      });
  if (!started) {
    // Nothing will run: give the claim back.
    run->release();
    return answer_catalogue_error(response, started.error());
  }
  answer_id_message(response, 202, *id, "Integration execution started");
}

// {"schedule":...,"next_run_at":...}: "" for each when there is none.
void integration_schedule(const RunRouteDeps& deps, const Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  auto row = catalogue::get<catalogue::Integration>(deps.db, *id);
  if (!row && row.error().is(ErrorKind::kNotFound)) return answer_not_found(response);
  if (!row) return answer_catalogue_error(response, row.error());
  std::string next_run_at;
  if (auto next = deps.next_run(*id)) {
    next_run_at = common::format_api_time(
        common::to_local(std::chrono::time_point_cast<std::chrono::nanoseconds>(*next)));
  }
  common::JsonWriter out;
  out.begin_object()
      .key("schedule")
      .string(row->schedule.value_or(""))
      .key("next_run_at")
      .string(next_run_at)
      .end_object();
  write_json(response, 200, std::move(out).finish());
}

void stop_integration(const RunRouteDeps& deps, const Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  auto status = integration_status(deps.db, *id);
  if (!status && status.error().is(ErrorKind::kNotFound)) return answer_not_found(response);
  if (!status) return answer_catalogue_error(response, status.error());
  if (catalogue::parse_status(*status) != catalogue::IntegrationStatus::kRunning) {
    return answer_validation_error(response, "Integration is not currently running");
  }
  // The run itself moves the status on once it sees the signal.
  deps.stop_signal.stop(*id);
  answer_id_message(response, 200, *id, "Stop signal sent to integration");
}

}  // namespace

void register_integration_routes(Router& api, const RunRouteDeps& deps) {
  api.handle("GET", "/integrations",
             [db = &deps.db](Request&, Response& response) { list_integrations(*db, response); });
  api.handle("POST", "/integrations/create", [deps](Request& request, Response& response) {
    create_integration(deps, request, response);
  });
  api.handle("GET", "/integrations/{id}/schedule", [deps](Request& request, Response& response) {
    integration_schedule(deps, request, response);
  });
  api.handle("GET", "/integrations/{id}", [db = &deps.db](Request& request, Response& response) {
    get_integration(*db, request, response);
  });
  api.handle("POST", "/integrations/{id}/update", [deps](Request& request, Response& response) {
    update_integration(deps, request, response);
  });
  api.handle("DELETE", "/integrations/{id}/delete", [deps](Request& request, Response& response) {
    delete_integration(deps, request, response);
  });
  api.handle("POST", "/integrations/{id}/execute", [deps](Request& request, Response& response) {
    execute_integration(deps, request, response);
  });
  api.handle("POST", "/integrations/{id}/stop", [deps](Request& request, Response& response) {
    stop_integration(deps, request, response);
  });
}

}  // namespace kestrova::api::handlers
