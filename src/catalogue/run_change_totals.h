#pragma once
// The figures a run's change report shows beside each page: the run's counts
// per kind and how many changes the filter leaves. An ended run's counts per
// kind are on its row; counting a run of a million changes takes a good part
// of a second (a search, about as long), so a run's figures are kept once
// counted and each later page is answered at once. A run still going is
// counted afresh every time.
//
// Thread safety: counts() and total() may be called from any thread, inside
// Db::run.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "catalogue/db.h"
#include "catalogue/run_list.h"
#include "catalogue/run_records.h"
#include "common/error.h"

namespace kestrova::catalogue {

class RunChangeTotals {
 public:
  // `run` as just read in the same Db::run, so that its outcome tells
  // whether more changes can still come.
  Result<ChangeCounts> counts(Conn& conn, const Run& run);
  Result<std::int64_t> total(Conn& conn, const Run& run, const ChangeFilter& filter);

 private:
  // Enough for the reports open at one time; the next one starts afresh.
  static constexpr std::size_t kMaxKept = 256;

  std::mutex mu_;
  std::unordered_map<std::int64_t, ChangeCounts> counts_;   // guarded by mu_; by run id
  std::unordered_map<std::string, std::int64_t> searches_;  // guarded by mu_
};

}  // namespace kestrova::catalogue
