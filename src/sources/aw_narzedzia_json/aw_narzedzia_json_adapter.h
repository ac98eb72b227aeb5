#pragma once
// Wholesaler source "aw_narzedzia_json": the AW Narzędzia REST API. A fetch
// walks the products, prices and inventories collections page by page,
// stages every page in the catalogue's products table as it arrives, and
// returns the wholesaler's whole staged catalogue read back from the table.
//
// Thread safety: one instance serves every run and forced fetch at once.
// The values of one fetch (token, catalogue, wholesaler id, stop test, start
// time) live in that call alone; the instance holds only what is fixed at
// construction.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client.h"
#include "common/process_log.h"
#include "engine/connection_checks.h"
#include "engine/contracts.h"

namespace kestrova::sources {

class AwNarzedziaJsonAdapter final : public engine::WholesalerAdapter,
                                     public engine::ForcedFetchSource {
 public:
  static constexpr std::chrono::seconds kRequestTimeLimit{30};
  static constexpr int kPageSize = 250;

  // base_url: the API's base (AW_NARZEDZIA_API_URL), used as given: request
  // URLs are base_url + "/v2/products?page=...". ca_file: PEM bundle trusted
  // besides the system store (TLS_CA_FILE); empty for none. The log must
  // outlive the adapter.
  AwNarzedziaJsonAdapter(std::string base_url, std::filesystem::path ca_file,
                         common::ProcessLog& log);

  // Needs a non-empty text `token` in settings.config. The fetch is
  // incremental, asking for changes since 24 hours before the wholesaler's
  // last_processed_at, when the catalogue holds such a stamp; else full.
  Result<std::vector<engine::StandardProduct>> fetch_products(
      const engine::FetchSettings& settings) override;

  // A full fetch with the request's values; the token may be empty.
  Result<std::vector<engine::StandardProduct>> forced_fetch(const Request& request) override;

  // One fetch with these values: full when updated_after is empty, else only
  // items changed after it (text such as 2025-03-01T08:30:00Z). Fails only
  // when the products walk fails; a stop request ends the walks at the next
  // page and still returns the staged products.
  Result<std::vector<engine::StandardProduct>> sync_products(const Request& fetch,
                                                             std::string_view updated_after);

  std::string type() const override { return "aw_narzedzia_json"; }

  // The API's first page of one product with the settings' token
  // (sources/aw_narzedzia_json/api_check.h).
  engine::CheckOutcome check_connection(const nlohmann::json& config) const;

 private:
  const std::string base_url_;
  common::ProcessLog& log_;
  const common::HttpClient client_;
};

}  // namespace kestrova::sources
