#pragma once
// The integration log, newest first, one page at a time.

#include "api/handlers/run_routes.h"

namespace kestrova::api::handlers {

// GET /logs.
void register_log_routes(Router& api, const RunRouteDeps& deps);

}  // namespace kestrova::api::handlers
