#pragma once
// One product's way into the shop: found by EAN, then by reference, and
// updated by reading the shop's document and writing it back with the
// managed fields changed; or created. Either way its quantity is set on its
// stock row and its new pictures are uploaded.

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "engine/contracts.h"
#include "engine/standard_product.h"
#include "shops/prestashop/sync_run.h"

namespace kestrova::shops::prestashop {

// Counts the product in `result` as updated or created and adds its entry to
// result.products; returns an error, counting nothing, when the product could
// not be written. Stock and picture failures are only logged. A product
// whose shop stock now holds its stock is added to run.sent. A created
// product, and an updated one whose price or stock differs from what the
// integration last sent, goes to the run's change report.
Status sync_product(SyncRun& run, engine::SyncResult& result,
                    const engine::StandardProduct& product);

// Reports a product the run failed on to the change report.
void report_failed(const SyncRun& run, const engine::StandardProduct& product, std::string message);

// The shop id of the product, by EAN and then by reference, if the shop has
// it. Lookups that merely find nothing stay quiet; other failures are logged
// and the next lookup is tried.
std::optional<std::int64_t> find_shop_product(SyncRun& run, const engine::StandardProduct& product);

// As find_shop_product, for a plan that must not guess: a lookup that fails
// for another reason than finding nothing fails the call.
Result<std::optional<std::int64_t>> find_shop_product_strictly(
    SyncRun& run, const engine::StandardProduct& product);

}  // namespace kestrova::shops::prestashop
