#pragma once
// Wholesaler source "aw_narzedzia_xml": the AW Narzędzia XML product feed,
// downloaded whole from the wholesaler's feedUrl and normalised.
//
// Thread safety: one instance serves every run at once; a call keeps all of
// its values to itself and the HTTP client does not change after
// construction.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/http_client.h"
#include "common/process_log.h"
#include "engine/connection_checks.h"
#include "engine/contracts.h"

namespace kestrova::sources {

class AwNarzedziaXmlAdapter final : public engine::WholesalerAdapter {
 public:
  // A whole feed of hundreds of megabytes on a slow line takes minutes; the
  // limit only guards against a server that stops sending.
  static constexpr std::chrono::minutes kDownloadTimeLimit{10};

  // ca_file: PEM bundle trusted besides the system store (TLS_CA_FILE); empty
  // for none. max_download_size: the largest feed accepted, in bytes after
  // decoding (MAX_DOWNLOAD_SIZE). The log must outlive the adapter.
  AwNarzedziaXmlAdapter(std::filesystem::path ca_file, std::size_t max_download_size,
                        common::ProcessLog& log);

  // Downloads settings.config["feedUrl"], parses it and returns the products
  // in feed order. A stop request (settings.is_stopped) ends the download
  // within about a second with an ErrorKind::kCancelled error. With a
  // catalogue and a wholesaler id above 0 it also stamps the wholesaler's
  // last_processed_at with the call's start (a failure there is only
  // logged), stages the products in `products` and sets their DBProductID;
  // a failed staging fails the call, since the products would reach the
  // shop without their catalogue rows.
  Result<std::vector<engine::StandardProduct>> fetch_products(
      const engine::FetchSettings& settings) override;

  std::string type() const override { return "aw_narzedzia_xml"; }

  // The feed's first kilobytes: whether the settings lead to a feed
  // (sources/aw_narzedzia_xml/feed_check.h). Takes at most kCheckTimeLimit.
  engine::CheckOutcome check_connection(const nlohmann::json& config) const;

  static constexpr std::chrono::seconds kCheckTimeLimit{20};

 private:
  Status stage(const engine::FetchSettings& settings, const common::Timestamp& started,
               std::vector<engine::StandardProduct>& products);

  common::ProcessLog& log_;
  const common::HttpClient client_;
  const common::HttpClient check_client_;  // short limits: an owner waits for the answer
};

}  // namespace kestrova::sources
