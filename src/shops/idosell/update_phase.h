#pragma once
// The update phase: products that have a mapping row and whose price or
// stock changed are pushed in batches of chunk_size, one edit request per
// batch; after a batch the shop accepted, their rows are brought up to date
// and stock and price corrections follow. Ends without error; every outcome
// goes into the run's result and the process log.

#include <vector>

#include "engine/standard_product.h"
#include "shops/idosell/sync_run.h"

namespace kestrova::shops::idosell {

void sync_group_update(SyncRun& run, const std::vector<const engine::StandardProduct*>& products);

}  // namespace kestrova::shops::idosell
