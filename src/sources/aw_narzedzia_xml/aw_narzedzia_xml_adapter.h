#pragma once
// Wholesaler source "aw_narzedzia_xml": the AW Narzędzia XML product feed,
// read from the wholesaler's feedUrl while it downloads and normalised. The
// feed may come gzip- or deflate-compressed and in UTF-8, ISO-8859-2,
// windows-1250 or ISO-8859-1.
//
// Thread safety: one instance serves every run at once; a call keeps all of
// its values to itself and the HTTP client does not change after
// construction.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/http_client.h"
#include "common/process_log.h"
#include "engine/connection_checks.h"
#include "engine/contracts.h"

namespace kestrova::sources {

class AwNarzedziaXmlAdapter final : public engine::WholesalerAdapter {
 public:
  // A feed of a gigabyte on a slow line takes as long as it takes; what is
  // limited is a server that stops sending (no byte for this long) or never
  // lets the connection be made.
  static constexpr std::chrono::seconds kStallLimit{120};
  static constexpr std::chrono::seconds kConnectTimeLimit{30};

  // ca_file: PEM bundle trusted besides the system store (TLS_CA_FILE); empty
  // for none. max_download_size: the largest feed accepted, in bytes after
  // decoding (MAX_DOWNLOAD_SIZE). The log must outlive the adapter.
  AwNarzedziaXmlAdapter(std::filesystem::path ca_file, std::size_t max_download_size,
                        common::ProcessLog& log, std::chrono::seconds stall_limit = kStallLimit);

  // Downloads settings.config["feedUrl"], reading it as it arrives, and
  // returns the products in feed order. A stop request (settings.is_stopped)
  // ends the download within about a second with an ErrorKind::kCancelled
  // error. With a catalogue and a wholesaler id above 0 it also stamps the
  // wholesaler's last_processed_at with the call's start (a failure there is
  // only logged), stages the products in `products` in one transaction
  // while the feed is read (see FeedStager; once it has been read when it
  // arrives slowly), and sets their db_product_id; a failed staging fails the
  // call, since the products would reach the shop without their catalogue
  // rows. A feed that fails to download or to parse stages nothing.
  Result<std::vector<engine::StandardProduct>> fetch_products(
      const engine::FetchSettings& settings) override;

  std::string type() const override { return "aw_narzedzia_xml"; }

  // The feed's first kilobytes: whether the settings lead to a feed
  // (sources/aw_narzedzia_xml/feed_check.h). Takes at most kCheckTimeLimit.
  engine::CheckOutcome check_connection(const nlohmann::json& config) const;

  static constexpr std::chrono::seconds kCheckTimeLimit{20};

 private:
  // What staging while the feed was read gave: the catalogue ids in feed
  // order, or nullopt when nothing was staged that way.
  using StagedIds = Result<std::optional<std::vector<std::int32_t>>>;

  // Stamps the wholesaler and sets the products' catalogue ids, staging
  // them first when that did not happen while the feed was read.
  Status stage(catalogue::Db& db, std::int32_t wholesaler_id, const common::Timestamp& started,
               StagedIds staged, std::vector<engine::StandardProduct>& products);

  common::ProcessLog& log_;
  const common::HttpClient client_;
  const common::HttpClient check_client_;  // short limits: an owner waits for the answer
};

}  // namespace kestrova::sources
