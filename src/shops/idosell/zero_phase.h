#pragma once
// Products that left the supplier's offer (integration option zeroMissing):
// every mapping row of the integration with stock above 0 whose catalogue
// product the run did not receive is set to stock 0 on the shop, through
// the stock corrections in batches of chunk_size, and then in its row. A
// product that comes back later is changed again like any other.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "catalogue/records.h"
#include "common/error.h"
#include "engine/standard_product.h"
#include "engine/sync_safety.h"
#include "shops/idosell/sync_run.h"

namespace kestrova::shops::idosell {

// The rows to zero and how many rows the integration has in all.
struct MissingProducts {
  std::vector<catalogue::IntegrationProduct> rows{};  // in id order
  std::size_t mapped = 0;
};

Result<MissingProducts> find_missing_products(catalogue::Db& db, std::int32_t integration_id,
                                              const std::vector<engine::StandardProduct>& fetched);

// Zeroes the missing products unless there are more than the shrink guard
// lets one run zero and the run was not confirmed; writes one summary line
// (or the held-back warning) through `run_log(level, message)`. Each product
// zeroed counts as updated; a refused batch counts its products as failed.
void zero_missing_products(
    SyncRun& run, const std::vector<engine::StandardProduct>& fetched,
    const engine::SafetyOptions& safety, bool confirmed,
    const std::function<void(std::string_view, const std::string&)>& run_log);

}  // namespace kestrova::shops::idosell
