#pragma once
// The API's view of run history: runs newest first, one run with its
// integration's name, a run's changes filtered and paged or read through in
// id order, their counts per kind, and the log lines a run wrote. Read only;
// the rows are written by the runs themselves.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/db.h"
#include "catalogue/list_filter.h"
#include "catalogue/records.h"
#include "catalogue/run_records.h"
#include "catalogue/total_cache.h"
#include "common/error.h"

namespace kestrova::catalogue {

// Every change kind, in the order reports list them.
inline constexpr std::array kChangeKinds{ChangeKind::kCreated, ChangeKind::kPrice,
                                         ChangeKind::kStock,   ChangeKind::kPriceStock,
                                         ChangeKind::kZeroed,  ChangeKind::kFailed};

struct RunFilter {
  std::optional<std::int64_t> integration_id{};
  std::optional<RunOutcome> outcome{};
};

// A run with its integration's current name ("" once the integration is
// gone).
struct RunListItem {
  Run run{};
  std::string integration_name{};
};

// The runs that match, counted once per catalogue change (TotalCache).
Result<std::int64_t> count_runs(Conn& conn, TotalCache& totals, const RunFilter& filter);

// One page of the runs that match, newest first.
Result<std::vector<RunListItem>> list_runs(Conn& conn, const RunFilter& filter, std::int64_t limit,
                                           std::int64_t offset);

// The run with that id; common::not_found_error() when there is none.
Result<RunListItem> get_run_item(Conn& conn, std::int64_t run_id);

struct ChangeFilter {
  std::optional<ChangeKind> kind{};
  // Text the name or the EAN must contain, by the catalogue's LIKE (ASCII
  // letters in either case; % and _ are wildcards); "" is no condition.
  std::string search{};
};

// How many changes of each kind a run has.
struct ChangeCounts {
  std::array<std::int64_t, kChangeKinds.size()> by_kind{};

  std::int64_t of(ChangeKind kind) const { return by_kind[static_cast<std::size_t>(kind)]; }
  std::int64_t total() const;
};

Result<ChangeCounts> count_changes_by_kind(Conn& conn, std::int64_t run_id);

// The run's counts of created, updated (and by kind), zeroed and failed
// products set from its counted changes.
void set_change_counts(Run& run, const ChangeCounts& counts);

// The run's changes that match. A filter on the kind alone is answered by
// count_changes_by_kind; callers that have those counts need this only for a
// search.
Result<std::int64_t> count_run_changes(Conn& conn, std::int64_t run_id, const ChangeFilter& filter);

// One page of the run's changes that match, in id order (the order the run
// made them).
Result<std::vector<RunChange>> list_run_changes(Conn& conn, std::int64_t run_id,
                                                const ChangeFilter& filter, std::int64_t limit,
                                                std::int64_t offset);

// Reads a run's changes that match, in id order, a batch at a time: each
// batch starts after the last id of the one before, so the millionth row
// costs what the first did (no OFFSET). Holds no statement between batches,
// so the catalogue is free for others in between.
class RunChangeCursor {
 public:
  RunChangeCursor(std::int64_t run_id, ChangeFilter filter)
      : run_id_(run_id), filter_(std::move(filter)) {}

  // Up to `limit` further changes; fewer than `limit` means the end was
  // reached, after which done() is true and batches are empty.
  Result<std::vector<RunChange>> next(Conn& conn, std::int64_t limit);
  bool done() const { return done_; }

 private:
  std::int64_t run_id_;
  ChangeFilter filter_;
  std::int64_t after_id_ = 0;
  bool done_ = false;
};

// The log lines the run wrote.
Result<std::int64_t> count_run_logs(Conn& conn, std::int64_t run_id);

// One page of them, oldest first.
Result<std::vector<IntegrationLog>> list_run_logs(Conn& conn, std::int64_t run_id,
                                                  std::int64_t limit, std::int64_t offset);

}  // namespace kestrova::catalogue
