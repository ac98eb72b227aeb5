#pragma once
// The published version document of the update server, passed through for
// the console.

#include "api/handlers/run_routes.h"

namespace kestrova::api::handlers {

// GET /version.
void register_version_routes(Router& api, const RunRouteDeps& deps);

}  // namespace kestrova::api::handlers
