#pragma once
// The history of integration runs: the runs, each run's changes (as pages or
// a CSV download) and the log lines it wrote.

#include "api/router.h"
#include "catalogue/db.h"

namespace kestrova::api::handlers {

// Registers, on the router mounted at /api:
//   GET /integrations/{id}/runs, GET /runs, GET /runs/{id},
//   GET /runs/{id}/changes, GET /runs/{id}/changes.csv, GET /runs/{id}/logs.
// `db` is borrowed and must outlive the router and every download in flight.
void register_run_history_routes(Router& api, catalogue::Db& db);

}  // namespace kestrova::api::handlers
