#pragma once
// One product's way into the shop: found by EAN, then by reference, and
// updated by reading the shop's document and writing it back with the
// managed fields changed; or created. Either way its quantity is set on its
// stock row and its new pictures are uploaded.

#include "common/error.h"
#include "engine/contracts.h"
#include "engine/standard_product.h"
#include "shops/prestashop/sync_run.h"

namespace kestrova::shops::prestashop {

// Counts the product in `result` as updated or created and adds its entry to
// result.products; returns an error, counting nothing, when the product could
// not be written. Stock and picture failures are only logged.
Status sync_product(SyncRun& run, engine::SyncResult& result,
                    const engine::StandardProduct& product);

}  // namespace kestrova::shops::prestashop
