#pragma once
// Integrations: create, read, change and delete them, and start and stop
// their runs.

#include "api/handlers/run_routes.h"

namespace kestrova::api::handlers {

// GET /integrations, POST /integrations/create, GET /integrations/{id},
// POST /integrations/{id}/update, DELETE /integrations/{id}/delete,
// POST /integrations/{id}/execute, POST /integrations/{id}/stop.
void register_integration_routes(Router& api, const RunRouteDeps& deps);

}  // namespace kestrova::api::handlers
