#pragma once
// A wholesaler's last-processed time: written when a fetch starts, read by
// the next fetch to ask the source only for what changed since.

#include <cstdint>
#include <optional>

#include "catalogue/db.h"
#include "common/error.h"
#include "common/time_text.h"

namespace kestrova::catalogue {

// Sets wholesalers.last_processed_at (that column only, not updated_at) of
// the row with that id. No row is not an error.
Status write_last_processed(Db& db, std::int32_t wholesaler_id, const common::Timestamp& at);

// The stored time; none when it is NULL or not a time; common::not_found_error()
// when there is no row.
Result<std::optional<common::Timestamp>> read_last_processed(Db& db, std::int32_t wholesaler_id);

}  // namespace kestrova::catalogue
