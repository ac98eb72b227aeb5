#pragma once
// Wholesaler source "aw_narzedzia_xml": the AW Narzędzia XML product feed,
// downloaded whole from the wholesaler's feedUrl and normalised.
//
// Thread safety: one instance serves every run at once; a call keeps all of
// its values to itself and the HTTP client does not change after
// construction.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/http_client.h"
#include "common/process_log.h"
#include "engine/contracts.h"

namespace kestrova::sources {

class AwNarzedziaAdapter final : public engine::WholesalerAdapter {
 public:
  // A whole feed of hundreds of megabytes on a slow line takes minutes; the
  // limit only guards against a server that stops sending.
  static constexpr std::chrono::minutes kDownloadTimeLimit{10};

  // ca_file: PEM bundle trusted besides the system store (TLS_CA_FILE); empty
  // for none. The log must outlive the adapter.
  AwNarzedziaAdapter(std::filesystem::path ca_file, common::ProcessLog& log);

  // Downloads settings.config["feedUrl"], parses it and returns the products
  // in feed order. With a catalogue and a wholesaler id above 0 it also
  // stamps the wholesaler's last_processed_at with the call's start, stages
  // the products in `products` and sets their DBProductID (0 where no row
  // exists); staging failures are logged, not returned.
  Result<std::vector<engine::StandardProduct>> FetchProducts(
      const engine::FetchSettings& settings) override;

  std::string GetType() const override { return "aw_narzedzia_xml"; }

 private:
  void stage(const engine::FetchSettings& settings, const common::Timestamp& started,
             std::vector<engine::StandardProduct>& products);

  common::ProcessLog& log_;
  const common::HttpClient client_;
};

}  // namespace kestrova::sources
