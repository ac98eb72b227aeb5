#pragma once
// What one run did to each shop product, as the shop adapter reports it:
// kept in a small buffer and written to the run's record a batch at a time,
// each batch in its own short transaction, so a run of a hundred thousand
// products neither holds the catalogue long nor keeps its report in memory.
// The batches are written on a thread of the sink's own while the run goes
// on with the shop; a run that gets ahead of it by kQueuedBatches waits.
//
// Thread safety: add, flush and counts belong to the run's thread. The
// writer thread takes batches from the queue under mu_; nothing else is
// shared with it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "catalogue/db.h"
#include "catalogue/run_records.h"
#include "common/process_log.h"

namespace kestrova::engine {

// How many changes of each kind a run reported.
struct ChangeCounts {
  std::int64_t created = 0;
  std::int64_t price = 0;
  std::int64_t stock = 0;
  std::int64_t price_stock = 0;
  std::int64_t zeroed = 0;
  std::int64_t failed = 0;

  // Products whose price and/or stock changed.
  std::int64_t updated() const { return price + stock + price_stock; }
};

// The kind of an update by what it changed; nullopt when nothing did.
std::optional<catalogue::ChangeKind> update_kind(bool price_changed, bool stock_changed);

class RunChangeSink {
 public:
  static constexpr std::size_t kBatchRows = 1000;
  static constexpr std::size_t kQueuedBatches = 4;

  // run_id 0: the run has no record; changes are counted, not written.
  RunChangeSink(catalogue::Db& db, std::int64_t run_id, common::ProcessLog& log)
      : db_(db), run_id_(run_id), log_(log) {}
  RunChangeSink(const RunChangeSink&) = delete;
  RunChangeSink& operator=(const RunChangeSink&) = delete;
  // Writes what is still buffered and ends the writer.
  ~RunChangeSink();

  // Counts the change and buffers it for the run (its run_id is set here).
  void add(catalogue::RunChange change);
  // Writes every change added so far and returns once they are written. A
  // failed write goes to the process log and its changes are dropped: the
  // report must never fail the run.
  void flush();

  const ChangeCounts& counts() const { return counts_; }

 private:
  // Queues the buffer for the writer, starting it with the first batch.
  void hand_over();
  void write_batches();
  void write(const std::vector<catalogue::RunChange>& batch);

  catalogue::Db& db_;
  const std::int64_t run_id_;
  common::ProcessLog& log_;
  std::vector<catalogue::RunChange> buffer_;  // the run's thread
  ChangeCounts counts_;                       // the run's thread

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::vector<catalogue::RunChange>> queue_;  // guarded by mu_
  bool writing_ = false;                                 // guarded by mu_
  bool closing_ = false;                                 // guarded by mu_
  std::thread writer_;                                   // started and joined by the run's thread
};

}  // namespace kestrova::engine
