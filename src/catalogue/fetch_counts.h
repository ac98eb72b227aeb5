#pragma once
// How many products an integration's last accepted fetch returned. A run
// compares its own fetch with it before anything reaches the shop (the
// shrink guard), and records its count once the shop sync has run.

#include <cstdint>
#include <optional>

#include "catalogue/db.h"
#include "common/error.h"

namespace kestrova::catalogue {

// The recorded count; nullopt before the integration's first recorded run.
Result<std::optional<std::int64_t>> last_fetch_count(Conn& conn, std::int32_t integration_id);

// Replaces the integration's count, with updated_at now.
Status record_fetch_count(Conn& conn, std::int32_t integration_id, std::int64_t count);

}  // namespace kestrova::catalogue
