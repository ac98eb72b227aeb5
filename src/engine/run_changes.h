#pragma once
// What one run did to each shop product, as the shop adapter reports it:
// kept in a small buffer and written to the run's record a batch at a time,
// each batch in its own short transaction, so a run of a hundred thousand
// products neither holds the catalogue long nor keeps its report in memory.
//
// Thread safety: a sink belongs to one run and is used from that run's
// thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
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

  // run_id 0: the run has no record; changes are counted, not written.
  RunChangeSink(catalogue::Db& db, std::int64_t run_id, common::ProcessLog& log)
      : db_(db), run_id_(run_id), log_(log) {}
  RunChangeSink(const RunChangeSink&) = delete;
  RunChangeSink& operator=(const RunChangeSink&) = delete;
  // Writes what is still buffered.
  ~RunChangeSink();

  // Counts the change and buffers it for the run (its run_id is set here).
  void add(catalogue::RunChange change);
  // Writes the buffered changes. A failed write goes to the process log and
  // its changes are dropped: the report must never fail the run.
  void flush();

  const ChangeCounts& counts() const { return counts_; }

 private:
  catalogue::Db& db_;
  const std::int64_t run_id_;
  common::ProcessLog& log_;
  std::vector<catalogue::RunChange> buffer_;
  ChangeCounts counts_;
};

}  // namespace kestrova::engine
