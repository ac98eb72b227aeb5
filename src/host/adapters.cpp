#include "host/adapters.h"

#include "shops/prestashop/prestashop_adapter.h"
#include "sources/aw_narzedzia_json/aw_narzedzia_json_adapter.h"
#include "sources/aw_narzedzia_xml/aw_narzedzia_adapter.h"

namespace kestrova::host {

AdapterRegistries InitializeAdapters(const config::Config& config, common::ProcessLog& log) {
  AdapterRegistries registries{std::make_unique<engine::WholesalerRegistry>(),
                               std::make_unique<engine::PlatformRegistry>()};
  registries.wholesalers->Register(
      "aw_narzedzia_xml", std::make_shared<sources::AwNarzedziaAdapter>(config.tls_ca_file, log));
  registries.wholesalers->Register(
      "aw_narzedzia_json", std::make_shared<sources::AwNarzedziaJsonAdapter>(
                               config.aw_narzedzia_api_url, config.tls_ca_file, log));
  registries.platforms->Register(
      shops::PrestaShopAdapter::kType,
      std::make_shared<shops::PrestaShopAdapter>(config.tls_ca_file, log));
  return registries;
}

}  // namespace kestrova::host
