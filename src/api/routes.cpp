#include "api/routes.h"

#include "api/handlers/alerts_routes.h"
#include "api/handlers/config_routes.h"
#include "api/handlers/connection_check_routes.h"
#include "api/handlers/run_history_routes.h"
#include "api/handlers/run_routes.h"
#include "api/json_response.h"
#include "api/middleware.h"
#include "api/static_files.h"

namespace kestrova::api {

Result<std::shared_ptr<Router>> build_router(const RouterDeps& deps) {
  auto root = std::make_shared<Router>();
  // Steps must come before the first route; the router refuses them later.
  if (auto installed = install_request_steps(*root, deps.log, deps.access); !installed) {
    return fail_wrap("failed to install request steps", installed.error());
  }
  root->handle("GET", "/health", health_probe);

  Router rest;
  rest.handle("GET", "/health", health_probe);
  handlers::register_config_routes(rest, deps.db);
  handlers::register_connection_check_routes(rest, deps.db, deps.checks);
  handlers::register_run_routes(
      rest,
      {
          .db = deps.db,
          .tasks = deps.tasks,
          .stop_signal = deps.stop_signal,
          .log = deps.log,
          .execute =
              [&executor = deps.executor](engine::RunClaim run, engine::RunOptions options) {
                return executor.execute(std::move(run), options);
              },
          .preview = [&executor = deps.executor](
                         engine::RunClaim run) { return executor.preview(std::move(run)); },
          .forced_fetch =
              [&executor = deps.executor](std::int32_t id) { return executor.forced_fetch(id); },
          .refresh_schedule = [&scheduler = deps.scheduler](
                                  std::int32_t id) { return scheduler.refresh_integration(id); },
          .remove_schedule =
              [&scheduler = deps.scheduler](std::int32_t id) { scheduler.remove_schedule(id); },
          .next_run = [&scheduler =
                           deps.scheduler](std::int32_t id) { return scheduler.next_run(id); },
          .update_server_url = deps.update_server_url,
          .tls_ca_file = deps.tls_ca_file,
      });
  handlers::register_run_history_routes(rest, deps.db);
  handlers::register_alert_routes(
      rest, {.db = deps.db, .console_url = deps.console_url, .tls_ca_file = deps.tls_ca_file});
  if (deps.subiekt_gt_warehouses) {
    handlers::register_subiekt_gt_routes(rest, deps.subiekt_gt_warehouses, deps.log);
  }
  root->mount("/api", std::move(rest));

  root->set_catch_all(static_file_handler(EmbeddedFiles(console_files())));
  return root;
}

}  // namespace kestrova::api
