#pragma once
// The product mappings that runs leave for an integration: one page at a
// time, and removing them all.

#include "api/handlers/run_routes.h"

namespace kestrova::api::handlers {

// GET /integrations/{id}/products, DELETE /integrations/{id}/products/clear.
void register_integration_product_routes(Router& api, const RunRouteDeps& deps);

}  // namespace kestrova::api::handlers
