/*
 * Answers how many changes a run has from the cheapest source that holds the figure: the run's own
 * row, then a map in memory, then a count in the database. A total without search text is derived
 * from the counts per kind, while one with search text has a map of its own. The mutex covers map
 * access but not the queries, so two threads may count the same run at once and get the same
 * figures.
 */
#include "catalogue/run_change_totals.h"

#include <fmt/format.h>

namespace kestrova::catalogue {

namespace {

bool ended(const Run& run) { return run.outcome != RunOutcome::kRunning; }

// An ended run's counts as its row keeps them; none for a run recorded
// before its updates were kept by kind.
std::optional<ChangeCounts> kept_on_row(const Run& run) {
  // The kinds must add up to the updated count: 2 + 1 + 0 against 3 is used, while 0 + 0 + 0
  // against 3 sends the caller on to count the changes.
  if (!ended(run) ||
      run.price_updates + run.stock_updates + run.price_stock_updates != run.updated) {
    return std::nullopt;
  }
  ChangeCounts counts;
  const auto set = [&](ChangeKind kind, std::int64_t count) {
    counts.by_kind[static_cast<std::size_t>(kind)] = count;
  };
  set(ChangeKind::kCreated, run.created);
  set(ChangeKind::kPrice, run.price_updates);
  set(ChangeKind::kStock, run.stock_updates);
  set(ChangeKind::kPriceStock, run.price_stock_updates);
  set(ChangeKind::kZeroed, run.zeroed);
  set(ChangeKind::kFailed, run.failed);
  return counts;
}

// Length-prefixed, so no search text can pose as another filter.
std::string search_key(const Run& run, const ChangeFilter& filter) {
  // Run 7 with no kind and the search "drill" gives "7||5:drill".
  return fmt::format("{}|{}|{}:{}", run.id, filter.kind ? change_kind_text(*filter.kind) : "",
                     filter.search.size(), filter.search);
}

template <typename Map, typename Key, typename Value>
void keep(Map& map, Key key, const Value& value, std::size_t max_kept) {
  // Clearing at the limit bounds the memory. emplace leaves an existing entry alone, so a thread
  // that finishes the same count second changes nothing.
  if (map.size() >= max_kept) map.clear();
  map.emplace(std::move(key), value);
}

}  // namespace

Result<ChangeCounts> RunChangeTotals::counts(Conn& conn, const Run& run) {
  if (auto kept = kept_on_row(run)) return *kept;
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
