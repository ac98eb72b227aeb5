#include "catalogue/run_change_totals.h"

#include <fmt/format.h>

namespace kestrova::catalogue {

namespace {

bool ended(const Run& run) { return run.outcome != RunOutcome::kRunning; }

// Length-prefixed, so no search text can pose as another filter.
std::string search_key(const Run& run, const ChangeFilter& filter) {
  return fmt::format("{}|{}|{}:{}", run.id, filter.kind ? change_kind_text(*filter.kind) : "",
                     filter.search.size(), filter.search);
}

template <typename Map, typename Key, typename Value>
void keep(Map& map, Key key, const Value& value, std::size_t max_kept) {
  if (map.size() >= max_kept) map.clear();
  map.emplace(std::move(key), value);
}

}  // namespace

Result<ChangeCounts> RunChangeTotals::counts(Conn& conn, const Run& run) {
  if (ended(run)) {
    std::lock_guard lock(mu_);
    if (auto kept = counts_.find(run.id); kept != counts_.end()) return kept->second;
  }
  auto counted = count_changes_by_kind(conn, run.id);
  if (!counted) return fail(counted.error());
  if (ended(run)) {
    std::lock_guard lock(mu_);
    keep(counts_, run.id, *counted, kMaxKept);
  }
  return *counted;
}

Result<std::int64_t> RunChangeTotals::total(Conn& conn, const Run& run,
                                            const ChangeFilter& filter) {
  if (filter.search.empty()) {
    auto counted = counts(conn, run);
    if (!counted) return fail(counted.error());
    return filter.kind ? counted->of(*filter.kind) : counted->total();
  }
  const std::string key = search_key(run, filter);
  if (ended(run)) {
    std::lock_guard lock(mu_);
    if (auto kept = searches_.find(key); kept != searches_.end()) return kept->second;
  }
  auto counted = count_run_changes(conn, run.id, filter);
  if (!counted) return fail(counted.error());
  if (ended(run)) {
    std::lock_guard lock(mu_);
    keep(searches_, key, *counted, kMaxKept);
  }
  return *counted;
}

}  // namespace kestrova::catalogue
