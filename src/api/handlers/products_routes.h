#pragma once
// Products as the catalogue holds them: the filtered, paged list, a forced
// fetch of one wholesaler's source, and the removal of its products.

#include "api/handlers/run_routes.h"

namespace kestrova::api::handlers {

// GET /products, POST /wholesalers/{id}/products,
// DELETE /wholesalers/{id}/products/clear.
void register_product_routes(Router& api, const RunRouteDeps& deps);

}  // namespace kestrova::api::handlers
