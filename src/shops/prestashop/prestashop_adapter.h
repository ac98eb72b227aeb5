#pragma once
// The shop adapter for PrestaShop ("prestashop"): pushes products through the
// shop's XML webservice one at a time, found by EAN or reference, updated or
// created, with their stock and pictures. It keeps no product mappings and
// writes nothing to the integration log (but for the zeroing of products
// that left the offer, when asked for); the catalogue records which picture
// addresses each shop product received and the stock each product was set
// to.
//
// Thread safety: one instance serves every run at once; it holds only the
// HTTP client and the process log, both safe for concurrent use.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/http_client.h"
#include "common/process_log.h"
#include "engine/connection_checks.h"
#include "engine/contracts.h"

namespace kestrova::shops {

class PrestaShopAdapter final : public engine::PlatformAdapter {
 public:
  static constexpr char kType[] = "prestashop";

  // ca_file: PEM bundle trusted besides the system store (TLS_CA_FILE);
  // empty for the system store only. Every request is limited to 30 s.
  PrestaShopAdapter(std::filesystem::path ca_file, common::ProcessLog& log);

  // Syncs the products in chunks of `chunkSize` (default 10), asking
  // should_stop before each chunk. Fails only when `baseUrl` or `apiKey` is
  // missing; a product that fails is counted and recorded in the result.
  // The catalogue keeps the picture addresses uploaded per shop product.
  Result<std::optional<engine::SyncResult>> sync_products(
      engine::IntegrationSyncData data, catalogue::Db& catalogue_db,
      const engine::StopTest& should_stop) override;

  // What sync_products would send for the same data, from the shop's read
  // requests alone; nothing is written to the shop or the catalogue.
  Result<engine::SyncPlan> plan_sync(const engine::IntegrationSyncData& data,
                                     catalogue::Db& catalogue_db,
                                     const engine::StopTest& should_stop) override;

  // The shop's products per EAN, read from JSON answers; EANs without hits
  // are left out. Fails only when `baseUrl` or `apiKey` is missing.
  Result<std::map<std::string, std::vector<engine::SearchResult>>> search_products_by_ean(
      const nlohmann::json& settings, const std::vector<std::string>& eans) override;

  // Writes EAN (when valid), weight, dimensions and manufacturer of each
  // product into its shop document, then uploads its pictures; "completed
  // with N errors" when any product failed.
  Status update_products_attributes(
      const nlohmann::json& settings,
      const std::vector<engine::UpdateAttributesProduct>& products) override;

  std::string type() const override { return kType; }

  // Whether the settings reach the shop's webservice with a key it takes
  // (shops/prestashop/connection_check.h).
  engine::CheckOutcome check_connection(const nlohmann::json& settings) const;

 private:
  common::HttpClient client_;
  common::ProcessLog& log_;
};

}  // namespace kestrova::shops
