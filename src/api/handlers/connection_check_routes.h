#pragma once
// Checking a wholesaler's or platform's settings before trusting them:
//   POST /wholesalers/check, POST /platforms/check: the body of an unsaved
//     form ({name, type, config, description}, as create takes it);
//   POST /wholesalers/{id}/check, POST /platforms/{id}/check: the saved row;
//     with a form's body holding a config, the form's settings with the
//     saved credentials kept where the form shows them masked (as update
//     keeps them).
// Each answers 200 {"code","message","ok"} with the check's verdict
// (engine/connection_checks.h); the settings are never stored.

#include "api/router.h"
#include "catalogue/db.h"
#include "engine/connection_checks.h"

namespace kestrova::api::handlers {

// `db` and `checks` must outlive the router.
void register_connection_check_routes(Router& api, catalogue::Db& db,
                                      const engine::ConnectionChecks& checks);

}  // namespace kestrova::api::handlers
