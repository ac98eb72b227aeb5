#pragma once
// The figures of the console's dashboard.

#include "api/handlers/run_routes.h"

namespace kestrova::api::handlers {

// GET /stats.
void register_stats_routes(Router& api, const RunRouteDeps& deps);

}  // namespace kestrova::api::handlers
