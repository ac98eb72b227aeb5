#pragma once
// The price-tier endpoints: list, create, read, update, delete.

#include "api/router.h"
#include "catalogue/db.h"

namespace kestrova::api::handlers {

// Registers GET /price-tiers, POST /price-tiers/create, GET /price-tiers/{id},
// POST /price-tiers/{id}/update and DELETE /price-tiers/{id}/delete on the
// router mounted at /api. `db` must outlive the router.
void register_price_tier_routes(Router& api, catalogue::Db& db);

}  // namespace kestrova::api::handlers
