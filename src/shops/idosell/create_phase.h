#pragma once
// The create phase: products without a mapping row, in batches of
// chunk_size. Each batch is looked up by EAN; a product the shop has is
// linked to it (and corrected first when its stock or price differs), a
// product the shop lacks is created when the settings allow it and then
// completed with attributes, pictures and stock. Every link becomes a
// mapping row.

#include <vector>

#include "common/error.h"
#include "engine/standard_product.h"
#include "shops/idosell/exclusion_patterns.h"
#include "shops/idosell/sync_run.h"

namespace kestrova::shops::idosell {

// Fails only when an EAN search fails ("EAN search failed: <cause>");
// batches done before keep their effects.
Status sync_group_create(SyncRun& run, const std::vector<const engine::StandardProduct*>& products,
                         const ExclusionPatterns& exclusions);

// Creates the products of one batch and follows them up. Fails only when
// the create request cannot be built or sent (every product of the list
// is then counted as failed).
Status process_batch_create(SyncRun& run,
                            const std::vector<const engine::StandardProduct*>& creations);

}  // namespace kestrova::shops::idosell
