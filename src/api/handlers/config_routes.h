#pragma once
// The endpoints of the configuration rows that integrations refer to:
// wholesalers, platforms and price tiers.

#include "api/router.h"
#include "catalogue/db.h"

namespace kestrova::api::handlers {

// Registers the wholesaler, platform and price-tier routes on the router
// mounted at /api. `db` must outlive the router.
void register_config_routes(Router& api, catalogue::Db& db);

}  // namespace kestrova::api::handlers
