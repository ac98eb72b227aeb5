#include "host/adapters.h"

#include <algorithm>
#include <cstddef>

#include "shops/idosell/idosell_adapter.h"
#include "shops/prestashop/prestashop_adapter.h"
#include "sources/aw_narzedzia_json/aw_narzedzia_json_adapter.h"
#include "sources/aw_narzedzia_xml/aw_narzedzia_xml_adapter.h"

namespace kestrova::host {
namespace {

// MAX_DOWNLOAD_SIZE is in megabytes; a value below 0 admits nothing.
std::size_t max_download_bytes(const config::Config& config) {
  return static_cast<std::size_t>(std::max(config.max_download_size, 0)) << 20;
}

}  // namespace

AdapterRegistries initialize_adapters(const config::Config& config, common::ProcessLog& log) {
  AdapterRegistries registries{std::make_unique<engine::WholesalerRegistry>(),
                               std::make_unique<engine::PlatformRegistry>()};
  registries.wholesalers->add("aw_narzedzia_xml",
                              std::make_shared<sources::AwNarzedziaXmlAdapter>(
                                  config.tls_ca_file, max_download_bytes(config), log));
  registries.wholesalers->add("aw_narzedzia_json",
                              std::make_shared<sources::AwNarzedziaJsonAdapter>(
                                  config.aw_narzedzia_api_url, config.tls_ca_file, log));
  registries.platforms->add(shops::IdoSellAdapter::kType,
                            std::make_shared<shops::IdoSellAdapter>(config.tls_ca_file, log));
  registries.platforms->add(shops::PrestaShopAdapter::kType,
                            std::make_shared<shops::PrestaShopAdapter>(config.tls_ca_file, log));
  return registries;
}

}  // namespace kestrova::host
