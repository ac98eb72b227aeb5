#pragma once
// Checks a Subiekt GT wholesaler's settings the way a fetch would use them:
// the login to its database, and that the chosen warehouses are active
// there. Nothing is read beyond the warehouse list.

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/process_log.h"
#include "engine/connection_checks.h"
#include "sources/subiekt_gt_mssql/odbc_session.h"

namespace kestrova::sources::subiekt_gt {

engine::CheckOutcome check_connection(const nlohmann::json& config, common::ProcessLog& log,
                                      const OdbcLimits& limits, std::string_view driver);

}  // namespace kestrova::sources::subiekt_gt
