#include "api/handlers/run_routes.h"

#include "api/handlers/products_routes.h"

namespace kestrova::api::handlers {

void register_run_routes(Router& api, const RunRouteDeps& deps) {
  register_product_routes(api, deps);
}

}  // namespace kestrova::api::handlers
