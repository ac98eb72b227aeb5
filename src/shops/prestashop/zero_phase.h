#pragma once
// Products that left the supplier's offer (integration option zeroMissing):
// every shop product this integration set to a stock above 0 whose
// catalogue product the run did not receive gets quantity 0 on its stock
// row, and its recorded stock becomes 0 (catalogue/sent_stock.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/db.h"
#include "catalogue/sent_stock.h"
#include "common/error.h"
#include "engine/contracts.h"
#include "engine/sync_safety.h"
#include "shops/prestashop/sync_run.h"

namespace kestrova::shops::prestashop {

// The shop products to zero and how many the integration has recorded.
struct MissingProducts {
  std::vector<catalogue::SentStock> rows{};  // in product id order
  std::size_t recorded = 0;
};

Result<MissingProducts> find_missing_products(catalogue::Db& db, std::int32_t integration_id,
                                              const std::vector<engine::StandardProduct>& fetched);

// One zeroing call's surroundings.
struct ZeroingRun {
  SyncRun& run;
  catalogue::Db& catalogue_db;
  std::int32_t integration_id = 0;
  std::size_t chunk_size = 1;
  const engine::StopTest& should_stop;
  engine::SyncResult& result;
  // Writes one run-log line at a level.
  std::function<void(std::string_view, const std::string&)> run_log;
};

// Zeroes the missing products unless there are more than the shrink guard
// lets one run zero and the run was not confirmed; writes one summary line
// (or the held-back warning). Each product zeroed counts as updated; one
// the shop refuses counts as failed.
void zero_missing_products(ZeroingRun& zeroing, const std::vector<engine::StandardProduct>& fetched,
                           const engine::SafetyOptions& safety, bool confirmed);

}  // namespace kestrova::shops::prestashop
