#pragma once
// The one way a run of an integration begins: a single conditional UPDATE
// that moves the row to "running" unless a run is already in progress, so two
// starters (two cron jobs, a job and the API) can never both win.

#include <cstdint>

#include "catalogue/db.h"
#include "common/error.h"

namespace kestrova::engine {

// True when this caller moved the integration to "running"; false when it is
// "running" or "stopping" already or has no row.
Result<bool> claim_run(catalogue::Db& db, std::int32_t integration_id);

}  // namespace kestrova::engine
