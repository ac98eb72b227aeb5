#pragma once
// The wholesaler's last-processed time, written at the start of a fetch.

#include <cstdint>

#include "catalogue/db.h"
#include "common/error.h"
#include "common/time_text.h"

namespace kestrova::sources {

// Sets wholesalers.last_processed_at (that column only) of the row with that
// id. No row is not an error.
Status write_last_processed(catalogue::Db& db, std::int32_t wholesaler_id,
                            const common::Timestamp& at);

}  // namespace kestrova::sources
