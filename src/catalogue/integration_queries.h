#pragma once
// Reads and writes of integrations that pick their rows by a condition, for
// the scheduler and the API.

#include <cstdint>
#include <vector>

#include "catalogue/db.h"
#include "catalogue/records.h"
#include "common/error.h"

namespace kestrova::catalogue {

// Every integration with is_enabled true, in id order.
Result<std::vector<Integration>> enabled_integrations(Conn& conn);

// Every integration, newest first (created_at), each with its platform,
// wholesaler and price tier as load_relations fills them; one read per
// table.
Result<std::vector<Integration>> integrations_with_relations(Conn& conn);

// Whether any integration, enabled or not, takes its products from the
// wholesaler.
Result<bool> wholesaler_in_use(Conn& conn, std::int32_t wholesaler_id);

// Clears last_successful_sync_at (and sets updated_at) of every integration
// of the wholesaler, so that their next runs take no product for unchanged
// since their last sync.
Status forget_last_syncs(Conn& conn, std::int64_t wholesaler_id);

}  // namespace kestrova::catalogue
