#include "sources/aw_narzedzia_xml/aw_narzedzia_xml_adapter.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "catalogue/wholesaler_stamp.h"
#include "common/url_redaction.h"
#include "sources/aw_narzedzia_xml/feed_check.h"
#include "sources/aw_narzedzia_xml/feed_reader.h"
#include "sources/aw_narzedzia_xml/feed_stager.h"
#include "sources/aw_narzedzia_xml/feed_staging.h"

namespace kestrova::sources {
namespace {

constexpr std::size_t kExcerptBytes = 500;
// Compressed feeds are common and cut a feed's transfer several times.
constexpr std::string_view kAcceptedCodings = "gzip, deflate";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool is_html_type(const std::vector<common::HttpHeader>& headers) {
  for (const auto& header : headers) {
    if (!equals_ignoring_case(header.name, "Content-Type")) continue;
    const std::string_view type = header.value;
    return equals_ignoring_case(type.substr(0, 9), "text/html") ||
           equals_ignoring_case(type.substr(0, 21), "application/xhtml+xml");
  }
  return false;
}

// One download of the feed, read while it arrives; each product kept goes to
// the stager as well, when there is one.
struct FeedDownload {
  explicit FeedDownload(FeedStager* stager)
      : reader(stager == nullptr
                   ? FeedReader::OnProduct()
                   : [stager](const engine::StandardProduct& product) { stager->add(product); }) {}

  FeedReader reader;
  std::string excerpt;  // the first bytes, shown when the feed does not parse
  std::size_t received = 0;
  int refused_status = 0;  // a status other than 200, whose body is not read
  bool html_type = false;
  std::optional<Error> parse_fault;

  common::BodyReceiver receiver() {
    return {.on_response = [this](int status,
                                  const std::vector<common::HttpHeader>& headers) -> Status {
              if (status != 200) {
                refused_status = status;
                return fail("the answer is not the feed");
              }
              html_type = is_html_type(headers);
              return {};
            },
            .on_piece = [this](std::string_view piece) -> Status {
              received += piece.size();
              if (excerpt.size() < kExcerptBytes) {
                excerpt.append(piece.substr(0, kExcerptBytes - excerpt.size()));
              }
              auto read = reader.read(piece);
              if (!read) parse_fault = read.error();
              return read;
            }};
  }
};

}  // namespace

AwNarzedziaXmlAdapter::AwNarzedziaXmlAdapter(std::filesystem::path ca_file,
                                             std::size_t max_download_size, common::ProcessLog& log,
                                             std::chrono::seconds stall_limit)
    : log_(log),
      client_(common::HttpClientOptions{.stall_timeout = stall_limit,
                                        .connect_timeout = kConnectTimeLimit,
                                        .ca_file = ca_file,
                                        .max_body_size = max_download_size,
                                        .accept_encoding = std::string(kAcceptedCodings)}),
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

  const std::int32_t wholesaler_id = settings.wholesaler_id.value_or(0);
  catalogue::Db* const db = wholesaler_id > 0 ? settings.catalogue_db : nullptr;
  // Stages while the feed is read; a return before finish() rolls back.
  std::optional<FeedStager> stager;
  if (db != nullptr) stager.emplace(*db, wholesaler_id, started);
  FeedDownload download(stager ? &*stager : nullptr);
  const auto response = client_.stream(
      {.method = "GET", .url = url, .is_stopped = settings.is_stopped}, download.receiver());
  if (download.refused_status != 0) {
    return fail(fmt::format("failed to fetch XML feed: status {}", download.refused_status));
  }
  if (response && !download.parse_fault) {
    if (auto finished = download.reader.finish(); !finished)
      download.parse_fault = finished.error();
  }
  if (download.parse_fault) {
    log_.writef("AwNarzedziaAdapter: Received {} bytes", download.received);
    Error fault = *download.parse_fault;
    if (download.html_type || download.reader.is_html_page()) {
      fault = Error(fmt::format("the address returned an HTML page, not an XML feed: {}",
                                common::redact_url(url, "xxxxx")));
    }
    log_.writef("AwNarzedziaAdapter: XML parse error: {}", fault.message());
    log_.writef("AwNarzedziaAdapter: XML content (first {} chars): {}", download.excerpt.size(),
                download.excerpt);
    return fail_wrap("failed to parse XML", std::move(fault));
  }
  if (!response) return fail_wrap("failed to fetch XML feed", response.error());
  log_.writef("AwNarzedziaAdapter: Received {} bytes", download.received);
  log_.writef("AwNarzedziaAdapter: Parsed {} products from XML", download.reader.product_count());
  // Committed before the products are unpacked: the rows written so far
  // are the feed's whole list.
  StagedIds staged = stager ? stager->finish() : StagedIds();

  std::vector<engine::StandardProduct> products = download.reader.take_products();
  log_.writef("AwNarzedziaAdapter: Converted {} products to standard format", products.size());

  if (db != nullptr) {
    if (auto done = stage(*db, wholesaler_id, started, std::move(staged), products); !done) {
      return fail(done.error());
    }
  }
  return products;
}

Status AwNarzedziaXmlAdapter::stage(catalogue::Db& db, std::int32_t wholesaler_id,
                                    const common::Timestamp& started, StagedIds staged,
                                    std::vector<engine::StandardProduct>& products) {
  if (auto stamped = catalogue::write_last_processed(db, wholesaler_id, started); !stamped) {
    log_.writef("AwNarzedziaAdapter: ⚠ Failed to update last_processed_at: {}",
                stamped.error().message());
  }
  const auto refused = [&](const Error& error) {
    log_.writef("AwNarzedziaAdapter: ✗ Failed to save products to DB: {}", error.message());
    return fail_wrap("failed to save products to DB", error);
  };
  if (!staged) return refused(staged.error());
  if (*staged) {
    const std::vector<std::int32_t>& ids = **staged;
    for (std::size_t i = 0; i < products.size() && i < ids.size(); ++i) {
      products[i].db_product_id = ids[i];
    }
    return {};
  }
  // The feed came slower than it could be written: staged now, whole.
  if (auto done = stage_feed_products(db, wholesaler_id, started, products); !done) {
    return refused(done.error());
  }
  if (auto ids = set_catalogue_ids(db, wholesaler_id, products); !ids) {
    log_.writef("AwNarzedziaAdapter: ✗ Failed to read product ids from DB: {}",
                ids.error().message());
    return fail_wrap("failed to read product ids from DB", ids.error());
  }
  return {};
}

}  // namespace kestrova::sources
