#include "engine/sync_plan.h"

namespace kestrova::engine {

const char* kind_text(PlannedChange::Kind kind) {
  switch (kind) {
    case PlannedChange::Kind::kCreate:
      return "create";
    case PlannedChange::Kind::kZero:
      return "zero";
    case PlannedChange::Kind::kUpdate:
      break;
  }
  return "update";
}

void SyncPlan::add_writes(const std::string& request, std::int64_t count) {
  if (count > 0) write_requests[request] += count;
}

std::int64_t SyncPlan::write_request_total() const {
  std::int64_t total = 0;
  for (const auto& [request, count] : write_requests) total += count;
  return total;
}

void SyncPlan::add_change(PlannedChange change) {
  if (changes.size() < kShownChanges) changes.push_back(std::move(change));
}

void SyncPlan::count_update(bool price_changed, bool stock_changed) {
  if (price_changed && stock_changed) {
    ++price_and_stock_changes;
  } else if (price_changed) {
    ++price_changes;
  } else if (stock_changed) {
    ++stock_changes;
  } else {
    ++unchanged;
  }
}

}  // namespace kestrova::engine
