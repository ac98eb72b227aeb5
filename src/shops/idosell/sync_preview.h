#pragma once
// The plan of an IdoSell sync: the same sorting, batches and searches as
// sync_products, with the shop's EAN search (a read) as the only request
// and no catalogue write. It counts the write requests the phases would
// send, assuming the shop accepts every one: each created product is
// taken as created with an id, so its completion requests are counted.

#include "common/error.h"
#include "engine/contracts.h"
#include "engine/sync_plan.h"
#include "engine/sync_safety.h"
#include "shops/idosell/exclusion_patterns.h"
#include "shops/idosell/sync_run.h"

namespace kestrova::shops::idosell {

// Fails when an EAN search fails (the run would end its create phase there)
// or the mapping rows cannot be read for the zeroing.
Result<engine::SyncPlan> plan_sync(const SyncRun& run,
                                   const std::vector<engine::StandardProduct>& products,
                                   const ExclusionPatterns& exclusions,
                                   const engine::SafetyOptions& safety, bool confirmed);

}  // namespace kestrova::shops::idosell
