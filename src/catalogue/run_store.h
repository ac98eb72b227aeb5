#pragma once
// The write side of run records (run_records.h): a run's row from its start
// to its end, its changes in batches, and the pruning that keeps the history
// of each integration bounded.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "catalogue/db.h"
#include "catalogue/run_records.h"
#include "common/error.h"

namespace kestrova::catalogue {

// The runs each integration keeps; older ones go with their changes.
inline constexpr std::size_t kKeptRuns = 500;

// Adds the row of a run that starts now: integration, trigger, started_at
// (now when absent), outcome and counts as given. Returns the new id.
Result<std::int64_t> insert_run(Conn& conn, const Run& run);

// Writes the end of run.id: outcome, ended_at (now when absent), counts and
// message. Not found when the row is gone.
Status finish_run(Conn& conn, const Run& run);

// Ends the runs a killed process left "running": failed, ended now, with
// `message` and the counts their recorded changes add up to.
Status close_interrupted_runs(Conn& conn, std::string_view message);

// Adds the changes (their run_id set, id ignored) in one transaction, many
// rows per INSERT. The commit survives the process being killed; the next
// commit that waits for the disk (finish_run) survives a power cut for it.
Status add_run_changes(Conn& conn, std::span<const RunChange> changes);

// Deletes the integration's runs older than its `keep` newest (keep >= 1),
// and their changes, in one transaction.
Status prune_runs(Conn& conn, std::int32_t integration_id, std::size_t keep = kKeptRuns);

// One run; not found when there is no such row.
Result<Run> get_run(Conn& conn, std::int64_t run_id);

}  // namespace kestrova::catalogue
