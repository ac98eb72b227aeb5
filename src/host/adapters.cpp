#include "host/adapters.h"

#include <algorithm>
#include <cstddef>

#include "shops/idosell/idosell_adapter.h"
#include "shops/prestashop/prestashop_adapter.h"
#include "sources/aw_narzedzia_json/aw_narzedzia_json_adapter.h"
#include "sources/aw_narzedzia_xml/aw_narzedzia_xml_adapter.h"
#include "sources/subiekt_gt_mssql/subiekt_gt_mssql_adapter.h"
#include "sources/subiekt_gt_mssql/warehouse_listing.h"

namespace kestrova::host {
namespace {

// MAX_DOWNLOAD_SIZE is in megabytes; a value below 0 admits nothing.
std::size_t max_download_bytes(const config::Config& config) {
  return static_cast<std::size_t>(std::max(config.max_download_size, 0)) << 20;
}

// Each check borrows its adapter, which the registries keep for the life
// of the process.
template <typename Adapter>
engine::ConnectionCheck check_of(const std::shared_ptr<Adapter>& adapter) {
  return [adapter](const nlohmann::json& config) { return adapter->check_connection(config); };
}

}  // namespace

AdapterRegistries initialize_adapters(const config::Config& config, common::ProcessLog& log) {
  AdapterRegistries registries{std::make_unique<engine::WholesalerRegistry>(),
                               std::make_unique<engine::PlatformRegistry>(),
                               std::make_unique<engine::ConnectionChecks>()};
  auto feed = std::make_shared<sources::AwNarzedziaXmlAdapter>(config.tls_ca_file,
                                                               max_download_bytes(config), log);
  registries.wholesalers->add("aw_narzedzia_xml", feed);
  registries.checks->add_source("aw_narzedzia_xml", check_of(feed));
  auto rest = std::make_shared<sources::AwNarzedziaJsonAdapter>(config.aw_narzedzia_api_url,
                                                                config.tls_ca_file, log);
  registries.wholesalers->add("aw_narzedzia_json", rest);
  registries.checks->add_source("aw_narzedzia_json", check_of(rest));
  auto erp = std::make_shared<sources::SubiektGtMssqlAdapter>(log);
  registries.wholesalers->add(std::string(sources::SubiektGtMssqlAdapter::kType), erp);
  registries.checks->add_source(std::string(sources::SubiektGtMssqlAdapter::kType), check_of(erp));
  auto idosell = std::make_shared<shops::IdoSellAdapter>(config.tls_ca_file, log);
  registries.platforms->add(shops::IdoSellAdapter::kType, idosell);
  registries.checks->add_shop(shops::IdoSellAdapter::kType, check_of(idosell));
  auto prestashop = std::make_shared<shops::PrestaShopAdapter>(config.tls_ca_file, log);
  registries.platforms->add(shops::PrestaShopAdapter::kType, prestashop);
  registries.checks->add_shop(shops::PrestaShopAdapter::kType, check_of(prestashop));
  return registries;
}

api::handlers::SubiektGtWarehouseListing subiekt_gt_warehouse_listing(common::ProcessLog& log) {
  return [&log](const api::handlers::SubiektGtWarehousesRequest& request)
             -> Result<std::vector<api::handlers::WarehouseItem>> {
    auto listed = sources::subiekt_gt::get_warehouses({.server = request.server,
                                                       .port = request.port,
                                                       .database = request.database,
                                                       .auth_type = request.auth_type,
                                                       .username = request.username,
                                                       .password = request.password},
                                                      log);
    if (!listed) return fail(listed.error());
    std::vector<api::handlers::WarehouseItem> items;
    items.reserve(listed->size());
    for (auto& warehouse : *listed) {
      items.push_back({.id = warehouse.id, .name = std::move(warehouse.name)});
    }
    return items;
  };
}

}  // namespace kestrova::host
