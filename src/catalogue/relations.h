#pragma once
// Related records that some reads carry along.

#include <cstdint>

#include "catalogue/db.h"
#include "catalogue/records.h"

namespace kestrova::catalogue {

// Fills integration.platform, .wholesaler and .price_tier (the last only when
// price_tier_id is set). A referenced row that does not exist leaves its
// member empty; other failures are returned.
Status load_relations(Conn& conn, Integration& integration);

}  // namespace kestrova::catalogue
