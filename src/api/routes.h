#pragma once
// The whole request handling of the server: the request steps, the REST API
// mounted at /api, the health probes and the embedded console for every
// other path.

#include <memory>
#include <string>

#include "api/background_tasks.h"
#include "api/handlers/subiekt_gt_routes.h"
#include "api/middleware.h"
#include "api/router.h"
#include "catalogue/db.h"
#include "common/error.h"
#include "common/process_log.h"
#include "engine/connection_checks.h"
#include "engine/executor.h"
#include "engine/scheduler.h"
#include "engine/stop_signal.h"

namespace kestrova::api {

struct RouterDeps {
  catalogue::Db& db;
  engine::Executor& executor;
  engine::StopSignal& stop_signal;
  engine::Scheduler& scheduler;
  BackgroundTasks& tasks;  // API-started runs and fetches
  common::ProcessLog& log;
  const engine::ConnectionChecks& checks;  // the sources' and shops' connection checks
  std::string update_server_url;           // base of the version document
  std::string tls_ca_file;                 // extra trust for outbound HTTPS
  std::string console_url{};               // where alerts link to
  AccessSettings access{};                 // allowed origins and the API token
  // Lists a Subiekt GT database's warehouses; without it the route is absent.
  handlers::SubiektGtWarehouseListing subiekt_gt_warehouses{};
};

// Fails when a request step cannot be installed; a server without them
// would skip the CORS and API-token checks.
Result<std::shared_ptr<Router>> build_router(const RouterDeps& deps);

}  // namespace kestrova::api
