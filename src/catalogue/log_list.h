#pragma once
// The API's view of the integration log: the filtered list, a page at a
// time with its total.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/db.h"
#include "catalogue/records.h"
#include "catalogue/total_cache.h"
#include "common/error.h"

namespace kestrova::catalogue {

struct LogFilter {
  std::optional<std::int64_t> integration_id;
  std::optional<std::string> level;  // exactly
  // Text the message must contain, by the catalogue's LIKE; "" is no
  // condition.
  std::string message;
};

// The lines that match, counted once per catalogue change (TotalCache).
Result<std::int64_t> count_logs(Conn& conn, TotalCache& totals, const LogFilter& filter);

// One page of the lines that match, newest first (then by id, highest
// first).
Result<std::vector<IntegrationLog>> list_logs(Conn& conn, const LogFilter& filter,
                                              std::int64_t limit, std::int64_t offset);

}  // namespace kestrova::catalogue
