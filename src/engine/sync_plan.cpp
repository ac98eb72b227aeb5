/*
 * Gathers a sync preview by counting updates, tallying write requests and keeping a bounded list
 * of changes. Adding a change feeds two outputs: the recorder, when there is one, and the list
 * until it is full. add_change leaves to_create and to_zero untouched, while add_update does its
 * own counting.
 */
#include "engine/sync_plan.h"

#include "engine/run_changes.h"

namespace kestrova::engine {
namespace {

void record(RunChangeSink* recorder, const PlannedChange& change, catalogue::ChangeKind kind) {
  if (recorder == nullptr) return;
  recorder->add({.product_id = change.product_id,
                 .shop_product_id = change.shop_product_id,
                 .name = change.name,
                 .sku = change.sku,
                 .ean = change.ean,
                 .kind = kind,
                 .old_price = change.old_price,
                 .new_price = change.new_price,
                 .old_stock = change.old_stock,
                 .new_stock = change.new_stock});
}

}  // namespace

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
  // A count of zero or less creates no entry, so the map names only requests with a positive
  // total.
  if (count > 0) write_requests[request] += count;
}

std::int64_t SyncPlan::write_request_total() const {
  std::int64_t total = 0;
  for (const auto& [request, count] : write_requests) total += count;
  return total;
}

void SyncPlan::add_change(PlannedChange change) {
  // An update passed here is kept but not recorded, because this method isn't told whether price
  // or stock changed; add_update is.
  if (change.kind != PlannedChange::Kind::kUpdate) {
    record(recorder, change,
           change.kind == PlannedChange::Kind::kCreate ? catalogue::ChangeKind::kCreated
                                                       : catalogue::ChangeKind::kZeroed);
  }
  if (changes.size() < kShownChanges) changes.push_back(std::move(change));
}

void SyncPlan::add_update(PlannedChange change, bool price_changed, bool stock_changed) {
  count_update(price_changed, stock_changed);
  // Recording comes before the move below, which leaves the change's strings unspecified, and
  // isn't bound by kShownChanges.
  if (const auto kind = update_kind(price_changed, stock_changed)) record(recorder, change, *kind);
  if (changes.size() < kShownChanges) changes.push_back(std::move(change));
}

void SyncPlan::count_update(bool price_changed, bool stock_changed) {
  // Testing both flags first puts each update in exactly one counter: a change of both raises
  // price_and_stock_changes and neither single counter.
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
