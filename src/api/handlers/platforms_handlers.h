#pragma once
// The platform endpoints: list, create, read, update, delete.

#include "api/router.h"
#include "catalogue/db.h"

namespace kestrova::api::handlers {

// Registers GET /platforms, POST /platforms/create, GET /platforms/{id},
// POST /platforms/{id}/update and DELETE /platforms/{id}/delete on the
// router mounted at /api. `db` must outlive the router.
void register_platform_routes(Router& api, catalogue::Db& db);

}  // namespace kestrova::api::handlers
