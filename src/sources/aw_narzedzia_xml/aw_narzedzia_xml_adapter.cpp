#include "sources/aw_narzedzia_xml/aw_narzedzia_xml_adapter.h"

#include <algorithm>
#include <string_view>

#include "catalogue/wholesaler_stamp.h"
#include "common/url_redaction.h"
#include "sources/aw_narzedzia_xml/feed_check.h"
#include "sources/aw_narzedzia_xml/feed_document.h"
#include "sources/aw_narzedzia_xml/feed_staging.h"

namespace kestrova::sources {
namespace {

constexpr std::size_t kExcerptBytes = 500;

}  // namespace

AwNarzedziaXmlAdapter::AwNarzedziaXmlAdapter(std::filesystem::path ca_file,
                                             std::size_t max_download_size, common::ProcessLog& log)
    : log_(log),
      client_(common::HttpClientOptions{
          .timeout = kDownloadTimeLimit, .ca_file = ca_file, .max_body_size = max_download_size}),
      check_client_(common::HttpClientOptions{.timeout = kCheckTimeLimit,
                                              .ca_file = std::move(ca_file),
                                              .max_body_size = max_download_size}) {}

engine::CheckOutcome AwNarzedziaXmlAdapter::check_connection(const nlohmann::json& config) const {
  return check_feed(check_client_, config);
}

Result<std::vector<engine::StandardProduct>> AwNarzedziaXmlAdapter::fetch_products(
    const engine::FetchSettings& settings) {
  const common::Timestamp started = common::now_local();
  const auto feed_url =
      settings.config.is_object() ? settings.config.find("feedUrl") : settings.config.end();
  if (feed_url == settings.config.end() || !feed_url->is_string() ||
      feed_url->get_ref<const std::string&>().empty()) {
    return fail("missing or invalid 'feedUrl' in config");
  }
  const std::string& url = feed_url->get_ref<const std::string&>();
  log_.writef("AwNarzedziaAdapter: Fetching URL: {}", common::redact_url(url));

  auto response = client_.send({.method = "GET", .url = url, .is_stopped = settings.is_stopped});
  if (!response) return fail_wrap("failed to fetch XML feed", response.error());
  if (response->status != 200) {
    return fail(fmt::format("failed to fetch XML feed: status {}", response->status));
  }
  log_.writef("AwNarzedziaAdapter: Received {} bytes", response->body.size());

  // The parser rewrites the body in place, so keep the excerpt first.
  const std::string excerpt =
      response->body.substr(0, std::min(response->body.size(), kExcerptBytes));
  auto feed = FeedDocument::parse(std::move(response->body));
  if (!feed) {
    log_.writef("AwNarzedziaAdapter: XML parse error: {}", feed.error().message());
    log_.writef("AwNarzedziaAdapter: XML content (first {} chars): {}", excerpt.size(), excerpt);
    return fail_wrap("failed to parse XML", feed.error());
  }
  log_.writef("AwNarzedziaAdapter: Parsed {} products from XML", (*feed)->product_count());

  std::vector<engine::StandardProduct> products = (*feed)->take_products();
  feed->reset();  // the document is no longer needed while staging
  log_.writef("AwNarzedziaAdapter: Converted {} products to standard format", products.size());

  if (auto staged = stage(settings, started, products); !staged) return fail(staged.error());
  return products;
}

Status AwNarzedziaXmlAdapter::stage(const engine::FetchSettings& settings,
                                    const common::Timestamp& started,
                                    std::vector<engine::StandardProduct>& products) {
  const std::int32_t wholesaler_id = settings.wholesaler_id.value_or(0);
  if (settings.catalogue_db == nullptr || wholesaler_id <= 0) return {};
  catalogue::Db& db = *settings.catalogue_db;

  if (auto stamped = catalogue::write_last_processed(db, wholesaler_id, started); !stamped) {
    log_.writef("AwNarzedziaAdapter: ⚠ Failed to update last_processed_at: {}",
                stamped.error().message());
  }
  if (auto staged = stage_feed_products(db, wholesaler_id, started, products); !staged) {
    log_.writef("AwNarzedziaAdapter: ✗ Failed to save products to DB: {}",
                staged.error().message());
    return fail_wrap("failed to save products to DB", staged.error());
  }
  auto ids = staged_product_ids(db, wholesaler_id);
  if (!ids) {
    log_.writef("AwNarzedziaAdapter: ✗ Failed to read product ids from DB: {}",
                ids.error().message());
    return fail_wrap("failed to read product ids from DB", ids.error());
  }
  for (engine::StandardProduct& product : products) {
    const auto found = ids->find(product.wholesaler_product_id);
    product.db_product_id = found == ids->end() ? 0 : found->second;
  }
  return {};
}

}  // namespace kestrova::sources
