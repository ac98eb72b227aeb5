#include "api/handlers/config_routes.h"

#include "api/handlers/platforms_handlers.h"
#include "api/handlers/price_tiers_handlers.h"
#include "api/handlers/wholesalers_handlers.h"

namespace kestrova::api::handlers {

void register_config_routes(Router& api, catalogue::Db& db) {
  register_wholesaler_routes(api, db);
  register_platform_routes(api, db);
  register_price_tier_routes(api, db);
}

}  // namespace kestrova::api::handlers
