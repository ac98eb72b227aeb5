#pragma once
// The adapter registries with one instance of every source and shop.

#include <memory>

#include "api/handlers/subiekt_gt_routes.h"
#include "common/process_log.h"
#include "config/config.h"
#include "engine/connection_checks.h"
#include "engine/registry.h"

namespace kestrova::host {

struct AdapterRegistries {
  std::unique_ptr<engine::WholesalerRegistry> wholesalers;
  std::unique_ptr<engine::PlatformRegistry> platforms;
  // A connection check per source and shop type.
  std::unique_ptr<engine::ConnectionChecks> checks;
};

AdapterRegistries initialize_adapters(const config::Config& config, common::ProcessLog& log);

// The Subiekt GT warehouse listing that the API offers; logs to `log`,
// which must outlive it.
api::handlers::SubiektGtWarehouseListing subiekt_gt_warehouse_listing(common::ProcessLog& log);

}  // namespace kestrova::host
