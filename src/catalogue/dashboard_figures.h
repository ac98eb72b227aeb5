#pragma once
// The figures behind the API's dashboard that need more than a count of a
// table's rows (count_rows in record_ops.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "catalogue/db.h"
#include "common/error.h"
#include "common/time_text.h"

namespace kestrova::catalogue {

// Error lines of the integration log written after `cutoff`.
Result<std::int64_t> count_errors_since(Conn& conn, common::SysNanos cutoff);

// Calls `fn` with the price text and quantity of every mapping row whose
// integration still exists, in table order. A failure part way ends the
// scan; the rows seen so far have been passed.
Status for_each_live_mapping(Conn& conn,
                             const std::function<void(const std::optional<std::string>& price,
                                                      std::optional<std::int64_t> quantity)>& fn);

}  // namespace kestrova::catalogue
