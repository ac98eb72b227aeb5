#pragma once
// One product's way into the shop: found by EAN, then by reference, and
// updated; or created, with its opening stock booked as a stock movement.

#include "common/error.h"
#include "common/process_log.h"
#include "engine/contracts.h"
#include "engine/standard_product.h"
#include "shops/prestashop/webservice.h"

namespace kestrova::shops::prestashop {

// Counts the product in `result` as updated or created and adds its entry to
// result.Products; returns an error, counting nothing, when the product could
// not be written. Stock movement failures are only logged.
Status sync_product(const Webservice& shop, common::ProcessLog& log, engine::SyncResult& result,
                    const engine::StandardProduct& product);

}  // namespace kestrova::shops::prestashop
