#pragma once
// Totals of filtered lists, counted once and kept until the catalogue next
// changes. Counting every row for each page is what makes paging large
// tables slow; a repeated page (or the next one) of an unchanged catalogue
// reuses the count.
//
// The catalogue is one connection that every write of the process goes
// through, so its running total of changed rows (SQLite's total_changes())
// moves whenever a count could have moved.
//
// Thread safety: count() may be called from any thread, inside Db::run.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "catalogue/db.h"
#include "catalogue/list_filter.h"
#include "common/error.h"

namespace kestrova::catalogue {

class TotalCache {
 public:
  // SELECT count(*) FROM <from> <filter>, or the count kept from an earlier
  // call with the same arguments and no catalogue change since. `from` is
  // SQL written by the caller ("products", "products INDEXED BY ...").
  Result<std::int64_t> count(Conn& conn, std::string_view from, const ListFilter& filter);

 private:
  // Enough for the lists and filters in use at one time.
  static constexpr std::size_t kMaxTotals = 256;

  std::mutex mu_;
  std::int64_t changes_ = -1;                             // guarded by mu_
  std::unordered_map<std::string, std::int64_t> totals_;  // guarded by mu_
};

}  // namespace kestrova::catalogue
