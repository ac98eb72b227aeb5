#pragma once
// The shop adapter for IdoSell ("ido-sell"): pushes products through the
// shop's admin API (v7) in batches, finds shop products by EAN, creates
// those the shop lacks, and remembers in `integration_products` which shop
// product each catalogue product became, so that later runs send only what
// changed. It writes its summary lines to both the process log and the
// integration log.
//
// Requests carry no overall time limit (a large batch may take the shop
// long to answer) but a connect limit, so a dead host cannot hang a run.
//
// Thread safety: one instance serves every run at once; it holds only the
// HTTP client and the process log, both safe for concurrent use.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client.h"
#include "common/process_log.h"
#include "engine/connection_checks.h"
#include "engine/contracts.h"

namespace kestrova::shops {

class IdoSellAdapter final : public engine::PlatformAdapter {
 public:
  static constexpr char kType[] = "ido-sell";
  static constexpr std::chrono::seconds kConnectTimeout{30};

  // ca_file: PEM bundle trusted besides the system store (TLS_CA_FILE);
  // empty for the system store only.
  IdoSellAdapter(std::filesystem::path ca_file, common::ProcessLog& log);

  // Fails only when `domain` or `token` is missing; everything else is
  // counted in the result and logged.
  Result<std::optional<engine::SyncResult>> sync_products(
      engine::IntegrationSyncData data, catalogue::Db& catalogue_db,
      const engine::StopTest& should_stop) override;

  // What sync_products would send for the same data: the EAN searches are
  // the only requests, and nothing is written to the catalogue.
  Result<engine::SyncPlan> plan_sync(const engine::IntegrationSyncData& data,
                                     catalogue::Db& catalogue_db,
                                     const engine::StopTest& should_stop) override;

  // The shop's products per EAN as the shop names them in `foundByIndex`.
  Result<std::map<std::string, std::vector<engine::SearchResult>>> search_products_by_ean(
      const nlohmann::json& settings, const std::vector<std::string>& eans) override;

  // EAN, dimensions, weight and manufacturer of each product, in one request.
  Status update_products_attributes(
      const nlohmann::json& settings,
      const std::vector<engine::UpdateAttributesProduct>& products) override;

  // The picture addresses of each product, in one request.
  Status update_products_images(const nlohmann::json& settings,
                                const std::vector<engine::UpdateAttributesProduct>& products);

  std::string type() const override { return kType; }

  // Whether the settings reach the shop's admin API with a key it takes
  // (shops/idosell/connection_check.h). Takes at most kCheckTimeLimit.
  engine::CheckOutcome check_connection(const nlohmann::json& settings) const;

  static constexpr std::chrono::seconds kCheckTimeLimit{20};

 private:
  common::HttpClient client_;
  common::HttpClient check_client_;  // short limits: an owner waits for the answer
  common::ProcessLog& log_;
};

namespace idosell {

// One "info" line in the run's integration log, when the sync data has a
// writer; a failed write only reaches the process log.
void log_to_database(std::string_view level, std::string_view message,
                     const engine::IntegrationSyncData& data, common::ProcessLog& log);

}  // namespace idosell
}  // namespace kestrova::shops
