#pragma once
// The plan of a PrestaShop sync: each product is looked up as the sync
// looks it up, and the shop's own product document and stock row are read
// for the values a sync would replace. Only GET requests reach the shop and
// nothing is written to the catalogue. Write requests are counted as the
// sync would send them when the shop accepts each: a found product is
// written back whole (even when its price and stock stay), a new one is
// created, a stock row is written when its quantity differs, each new
// picture address is uploaded and each unknown manufacturer created once.

#include "catalogue/db.h"
#include "common/error.h"
#include "engine/contracts.h"
#include "engine/sync_plan.h"
#include "engine/sync_safety.h"
#include "shops/prestashop/sync_run.h"
#include "shops/prestashop/uploaded_images.h"

namespace kestrova::shops::prestashop {

// Fails when the shop cannot be searched (the plan would otherwise count a
// creation for every product it could not find) or the sent stock cannot
// be read for the zeroing; a found product whose document cannot be read is
// left out of the counts, as the sync would fail it.
Result<engine::SyncPlan> plan_sync(SyncRun& run, const UploadedImages& uploaded,
                                   catalogue::Db& catalogue_db,
                                   const engine::IntegrationSyncData& data,
                                   const engine::SafetyOptions& safety,
                                   const engine::StopTest& should_stop);

}  // namespace kestrova::shops::prestashop
