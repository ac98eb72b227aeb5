#include "host/adapters.h"

#include "shops/prestashop/prestashop_adapter.h"

namespace kestrova::host {

AdapterRegistries InitializeAdapters(const config::Config& config, common::ProcessLog& log) {
  AdapterRegistries registries{std::make_unique<engine::WholesalerRegistry>(),
                               std::make_unique<engine::PlatformRegistry>()};
  registries.platforms->Register(
      shops::PrestaShopAdapter::kType,
      std::make_shared<shops::PrestaShopAdapter>(config.tls_ca_file, log));
  return registries;
}

}  // namespace kestrova::host
