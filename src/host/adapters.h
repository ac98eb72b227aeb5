#pragma once
// The adapter registries with one instance of every source and shop.

#include <memory>

#include "common/process_log.h"
#include "config/config.h"
#include "engine/registry.h"

namespace kestrova::host {

struct AdapterRegistries {
  std::unique_ptr<engine::WholesalerRegistry> wholesalers;
  std::unique_ptr<engine::PlatformRegistry> platforms;
};

AdapterRegistries initialize_adapters(const config::Config& config, common::ProcessLog& log);

}  // namespace kestrova::host
