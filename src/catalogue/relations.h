#pragma once
// Related records that some reads carry along, and the small column updates
// the run engine makes on integrations.

#include <cstdint>
#include <string_view>

#include "catalogue/db.h"
#include "catalogue/records.h"

namespace kestrova::catalogue {

// Fills integration.platform, .wholesaler and .price_tier (the last only when
// price_tier_id is set). A referenced row that does not exist leaves its
// member empty; other failures are returned.
Status load_relations(Conn& conn, Integration& integration);

// Fills mapping.product; a missing product row leaves it empty.
Status load_product(Conn& conn, IntegrationProduct& mapping);

// Sets status and updated_at of one integration; no row is not an error.
Status set_integration_status(Conn& conn, std::int32_t id, std::string_view status);

}  // namespace kestrova::catalogue
