#include "api/handlers/run_routes.h"

#include "api/handlers/integration_preview_routes.h"
#include "api/handlers/integrations_products_routes.h"
#include "api/handlers/integrations_routes.h"
#include "api/handlers/logs_routes.h"
#include "api/handlers/products_routes.h"
#include "api/handlers/stats_routes.h"
#include "api/handlers/version_routes.h"

namespace kestrova::api::handlers {

void register_run_routes(Router& api, const RunRouteDeps& deps) {
  register_product_routes(api, deps);
  register_integration_routes(api, deps);
  register_integration_preview_routes(api, deps);
  register_integration_product_routes(api, deps);
  register_log_routes(api, deps);
  register_stats_routes(api, deps);
  register_version_routes(api, deps);
}

}  // namespace kestrova::api::handlers
