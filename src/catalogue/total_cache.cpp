/*
 * Looks up and stores totals under the lock but counts without it, so a slow count does not hold
 * up other callers.
 */
#include "catalogue/total_cache.h"

#include <fmt/format.h>

namespace kestrova::catalogue {

Result<std::int64_t> TotalCache::count(Conn& conn, std::string_view from,
                                       const ListFilter& filter) {
  auto changes = conn.query_value<std::int64_t>("SELECT total_changes()");
  if (!changes) return fail(changes.error());
  const std::string sql = fmt::format("SELECT count(*) FROM {} {}", from, filter.where());
  // Values are bound separately from the SQL, so the filter's key is added to tell them apart.
  std::string key = sql + filter.key();
  {
    std::lock_guard lock(mu_);
    if (*changes != changes_ || totals_.size() >= kMaxTotals) {
      totals_.clear();
      changes_ = *changes;
    }
    if (auto kept = totals_.find(key); kept != totals_.end()) return kept->second;
  }

  auto statement = conn.prepare(sql);
  if (!statement) return fail(statement.error());
  filter.bind(*statement);
  auto has_row = statement->step();
  if (!has_row) return fail(has_row.error());
  if (!*has_row) return fail(not_found_error());
  const std::int64_t total = statement->row().int64(0);

  std::lock_guard lock(mu_);
  // Another call may have moved changes_ during the count; this total is then returned but not
  // kept.
  if (changes_ == *changes) totals_.emplace(std::move(key), total);
  return total;
}

}  // namespace kestrova::catalogue
