#pragma once
// The wholesaler endpoints: list, create, read, update, delete.

#include "api/router.h"
#include "catalogue/db.h"

namespace kestrova::api::handlers {

// Registers GET /wholesalers, POST /wholesalers/create, GET /wholesalers/{id},
// POST /wholesalers/{id}/update and DELETE /wholesalers/{id}/delete on the
// router mounted at /api. `db` must outlive the router.
void register_wholesaler_routes(Router& api, catalogue::Db& db);

}  // namespace kestrova::api::handlers
