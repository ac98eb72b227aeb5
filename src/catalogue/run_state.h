#pragma once
// The run state of integrations as stored on their rows: the claim that
// begins a run, the bookkeeping at its end, and the reset at start-up. A
// run's owner in the engine is the one writer of these; others only read the
// status.

#include <cstdint>
#include <optional>
#include <string>

#include "catalogue/db.h"
#include "catalogue/integration_status.h"
#include "common/error.h"
#include "common/time_text.h"

namespace kestrova::catalogue {

// Moves the integration to "running" unless it is "running" or "stopping"
// already, in one conditional UPDATE: of any number of callers racing for
// the row exactly one wins. True for the winner; false when a run is in
// progress or there is no row.
Result<bool> claim_run(Conn& conn, std::int32_t integration_id);

// A claim that leaves no trace once given back: what the row held before.
struct QuietClaim {
  std::optional<std::string> prior_status;
};

// As claim_run, but updated_at stays and the status the row had comes back,
// so that release_quiet_claim leaves the row byte for byte as it was (a
// preview holds the run without being one). nullopt when a run is in
// progress or there is no row.
Result<std::optional<QuietClaim>> claim_run_quietly(Conn& conn, std::int32_t integration_id);

// Gives a quiet claim back: the status as it was before, updated_at
// untouched. No row is not an error.
Status release_quiet_claim(Conn& conn, std::int32_t integration_id, const QuietClaim& claim);

// Sets status and updated_at of one integration, whatever the status was; no
// row is not an error.
Status set_integration_status(Conn& conn, std::int32_t integration_id, IntegrationStatus status);

// The bookkeeping of a finished run, in one UPDATE: last_run_at from
// SQLite's clock (UTC), run_count one up (NULL counts as 0), updated_at, and
// last_successful_sync_at = `synced_at` when given. No row is not an error.
Status record_run_end(Conn& conn, std::int32_t integration_id,
                      const std::optional<common::Timestamp>& synced_at);

// Sets every integration left "running" or "stopping" by an earlier process
// to "idle": no run outlives its process.
Status reset_interrupted_runs(Conn& conn);

// The stored status text as it is ("" for NULL); common::not_found_error()
// when there is no row.
Result<std::string> read_integration_status(Conn& conn, std::int32_t integration_id);

}  // namespace kestrova::catalogue
