/*
 * Tallies each reported change by kind and, when the run has a record, buffers it until kBatchRows
 * are waiting, then hands the batch to the catalogue in one db_.run call.
 */
#include "engine/run_changes.h"

#include <utility>

#include "catalogue/run_store.h"

namespace kestrova::engine {

std::optional<catalogue::ChangeKind> update_kind(bool price_changed, bool stock_changed) {
  if (price_changed && stock_changed) return catalogue::ChangeKind::kPriceStock;
  if (price_changed) return catalogue::ChangeKind::kPrice;
  if (stock_changed) return catalogue::ChangeKind::kStock;
  return std::nullopt;
}

RunChangeSink::~RunChangeSink() { flush(); }

void RunChangeSink::add(catalogue::RunChange change) {
  using catalogue::ChangeKind;
  switch (change.kind) {
    case ChangeKind::kCreated:
      ++counts_.created;
      break;
    case ChangeKind::kPrice:
      ++counts_.price;
      break;
    case ChangeKind::kStock:
      ++counts_.stock;
      break;
    case ChangeKind::kPriceStock:
      ++counts_.price_stock;
      break;
    case ChangeKind::kZeroed:
      ++counts_.zeroed;
      break;
    case ChangeKind::kFailed:
      ++counts_.failed;
      break;
  }
  if (run_id_ == 0) return;
  if (buffer_.empty()) buffer_.reserve(kBatchRows);
  change.run_id = run_id_;
  buffer_.push_back(std::move(change));
  if (buffer_.size() >= kBatchRows) flush();
}

void RunChangeSink::flush() {
  if (buffer_.empty()) return;
  if (auto written =
          db_.run([&](catalogue::Conn& conn) { return catalogue::add_run_changes(conn, buffer_); });
      !written) {
    // Logged before the clear below, which would reset the size to 0. The counters are not taken
    // back, so counts() can exceed the rows recorded.
    log_.writef("Run {}: {} changes not recorded: {}", run_id_, buffer_.size(),
                written.error().message());
  }
  // Cleared after a failed write too, so the buffer cannot outgrow one batch; its capacity is kept
  // for the next.
  buffer_.clear();
}

}  // namespace kestrova::engine
