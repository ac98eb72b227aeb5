// The dry-run preview of an integration at catalogue size: an XML feed of
// 100,000 products served from 127.0.0.1, 100,000 mapping rows, a price
// tier, exclusion patterns and the zeroing of products that left the offer,
// planned against the fake IdoSell admin API over HTTPS.
//
// Three figures, medians of --repeat runs (default 5):
// - the fetch alone (download, parse, staging), as a run makes it;
// - the whole preview (the fetch, then the preview's own work);
// - the preview's own work after the fetch: the same preview with a source
//   that hands over the fetched products at once, so what is left is the
//   price tier, the mapping rows read, the grouping, the EAN searches of the
//   new products and the zeroing plan.
// The load average is printed before and after, since the machine may be
// shared.
//
// Run it with bench/engine/run_preview_bench.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "catalogue/db.h"
#include "catalogue/record_ops.h"
#include "catalogue/schema.h"
#include "common/process_log.h"
#include "engine/executor.h"
#include "engine/integration_log.h"
#include "engine/registry.h"
#include "engine/run_claim.h"
#include "engine/stop_signal.h"
#include "engine/testing/fake_adapters.h"
#include "feed_generator.h"
#include "shops/idosell/idosell_adapter.h"
#include "shops/idosell/testing/fake_admin_api.h"
#include "sources/aw_narzedzia_xml/aw_narzedzia_xml_adapter.h"
#include "support/fake_http_server.h"

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kFresh = 1000;  // products without a mapping row: searched by EAN
constexpr int kGone = 1000;   // mapping rows whose product left the offer

class QuietSink : public common::LogSink {
 public:
  void write_line(std::string_view) override {}
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

template <typename T>
T must(Result<T> result, std::string_view what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", std::string(what).c_str(), result.error().message().c_str());
    std::exit(1);
  }
  return std::move(*result);
}

void must(const Status& status, std::string_view what) {
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", std::string(what).c_str(), status.error().message().c_str());
    std::exit(1);
  }
}

struct Options {
  std::size_t products = 100000;
  int repeat = 5;
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--products") options.products = std::strtoull(argv[i + 1], nullptr, 10);
    if (name == "--repeat") options.repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  return options;
}

// The mapping rows of a catalogue whose integration ran before: every
// fetched product but the last kFresh, at the tier price and stock of the
// last run except every 20th price and every 30th stock, and kGone rows of
// products that have since left the offer.
void write_mappings(catalogue::Db& db, std::int32_t integration_id, std::int32_t wholesaler_id,
                    const std::vector<engine::StandardProduct>& fetched) {
  must(db.transaction([&](catalogue::Conn& conn) -> Status {
    const std::size_t mapped = fetched.size() - std::min<std::size_t>(kFresh, fetched.size());
    for (std::size_t i = 0; i < mapped; ++i) {
      const engine::StandardProduct& product = fetched[i];
      const double tier_price = product.price * 1.1;
      catalogue::IntegrationProduct row{
          .integration_id = integration_id,
          .product_id = product.db_product_id,
          .platform_product_id = std::to_string(500000 + i),
          .price = fmt::format("{:.2f}", i % 20 == 0 ? tier_price + 1 : tier_price),
          .quantity = static_cast<std::int32_t>(i % 30 == 0 ? product.stock + 1 : product.stock)};
      if (auto inserted = catalogue::insert(conn, row); !inserted) return fail(inserted.error());
    }
    for (int i = 0; i < kGone; ++i) {
      catalogue::Product gone{.wholesaler_id = wholesaler_id,
                              .wholesaler_product_id = fmt::format("GONE-{}", i),
                              .name = fmt::format("Wycofany {}", i)};
      auto id = catalogue::insert(conn, gone);
      if (!id) return fail(id.error());
      catalogue::IntegrationProduct row{.integration_id = integration_id,
                                        .product_id = *id,
                                        .platform_product_id = std::to_string(900000 + i),
                                        .price = "10.00",
                                        .quantity = 5};
      if (auto inserted = catalogue::insert(conn, row); !inserted) return fail(inserted.error());
    }
    return {};
  }),
       "mappings");
}

engine::SyncPreview preview(engine::Executor& executor, catalogue::Db& db,
                            engine::StopSignal& stop_signal, common::ProcessLog& log,
                            std::int32_t integration_id) {
  auto claimed =
      must(engine::RunClaim::claim_for_preview(db, stop_signal, log, integration_id), "claim");
  if (!claimed) {
    std::fprintf(stderr, "the integration is held\n");
    std::exit(1);
  }
  return must(executor.preview(std::move(*claimed)), "preview");
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  std::printf("load average before: %s\n", load_average().c_str());
  const fs::path dir = fs::temp_directory_path() / fmt::format("preview-bench-{}", ::getpid());
  fs::create_directories(dir);
  common::ProcessLog log({std::make_shared<QuietSink>()});
  auto db = must(catalogue::Db::open((dir / "bench.db").string(), log), "open");
  must(catalogue::ensure_schema(*db), "schema");

  const fs::path feed_file = dir / "feed.xml";
  const std::size_t feed_bytes = bench::write_feed(feed_file, options.products, 300);
  std::ifstream feed_stream(feed_file, std::ios::binary);
  const std::string feed_text((std::istreambuf_iterator<char>(feed_stream)), {});
  testing::FakeHttpServer feed;
  feed.set_recording(false);
  feed.route("GET", "/feed.xml", [&feed_text](const httplib::Request&, httplib::Response& res) {
    res.set_content(feed_text, "application/xml");
  });
  shops::idosell::testing::FakeAdminApi shop;
  shop.set_recording(false);

  catalogue::Wholesaler wholesaler{
      .name = "AW",
      .type = "aw_narzedzia_xml",
      .config = nlohmann::json{{"feedUrl", feed.url("/feed.xml")}}.dump()};
  must(catalogue::insert(*db, wholesaler), "wholesaler");
  catalogue::Platform platform{.name = "Ido", .type = "ido-sell", .config = shop.settings().dump()};
  must(catalogue::insert(*db, platform), "platform");
  catalogue::PriceTier tier{.name = "Plus 10",
                            .tiers =
                                R"([{"minPrice":0,"modifierType":"percent","modifierValue":10,)"
                                R"("roundingType":"none","roundingPrecision":2}])"};
  must(catalogue::insert(*db, tier), "tier");
  catalogue::Integration integration{
      .name = "AW → Ido",
      .wholesaler_id = wholesaler.id,
      .platform_id = platform.id,
      .price_tier_id = tier.id,
      .is_enabled = false,
      .status = "idle",
      .config = nlohmann::json{{"addNewProducts", true},
                               {"zeroMissing", true},
                               {"warehouseId", 1},
                               {"excludeNamePatterns", "^Zestaw\n(?i)outlet"}}
                    .dump()};
  must(catalogue::insert(*db, integration), "integration");

  auto source = std::make_shared<sources::AwNarzedziaXmlAdapter>(std::filesystem::path(),
                                                                 std::size_t{1} << 30, log);
  engine::FetchSettings settings;
  settings.config = {{"feedUrl", feed.url("/feed.xml")}};
  settings.catalogue_db = db.get();
  settings.wholesaler_id = wholesaler.id;
  settings.is_stopped = [] { return false; };
  const std::vector<engine::StandardProduct> fetched =
      must(source->fetch_products(settings), "first fetch");
  write_mappings(*db, integration.id, wholesaler.id, fetched);
  std::printf("feed: %zu products, %.1f MB; mapping rows: %zu\n", fetched.size(),
              static_cast<double>(feed_bytes) / 1e6,
              fetched.size() - std::min<std::size_t>(kFresh, fetched.size()) + kGone);

  engine::StopSignal stop_signal;
  engine::IntegrationLog integration_log(*db);
  engine::WholesalerRegistry wholesalers;
  engine::PlatformRegistry platforms;
  wholesalers.add("aw_narzedzia_xml", source);
  platforms.add("ido-sell", std::make_shared<shops::IdoSellAdapter>(shop.ca_file(), log));
  engine::Executor executor(*db, integration_log, wholesalers, platforms, log);

  // A source that hands over the fetched products at once.
  engine::WholesalerRegistry instant_wholesalers;
  auto instant = std::make_shared<engine::testing::FakeSource>("aw_narzedzia_xml");
  instant->products = fetched;
  instant_wholesalers.add("aw_narzedzia_xml", instant);
  engine::Executor instant_executor(*db, integration_log, instant_wholesalers, platforms, log);

  std::vector<double> fetch_times, whole_times, own_times;
  engine::SyncPreview last;
  for (int r = 0; r < options.repeat; ++r) {
    auto start = Clock::now();
    const auto again = must(source->fetch_products(settings), "fetch");
    fetch_times.push_back(seconds_since(start));
    if (again.size() != fetched.size()) std::abort();

    start = Clock::now();
    last = preview(executor, *db, stop_signal, log, integration.id);
    whole_times.push_back(seconds_since(start));

    start = Clock::now();
    const engine::SyncPreview own =
        preview(instant_executor, *db, stop_signal, log, integration.id);
    own_times.push_back(seconds_since(start));
    if (own.plan.write_request_total() != last.plan.write_request_total()) std::abort();
  }

  const engine::SyncPlan& plan = last.plan;
  std::printf(
      "plan: %d unchanged, %d new price, %d new stock, %d both, %d to create, %d excluded, %d to "
      "zero; %lld write requests\n",
      plan.unchanged, plan.price_changes, plan.stock_changes, plan.price_and_stock_changes,
      plan.to_create, plan.excluded, plan.to_zero,
      static_cast<long long>(plan.write_request_total()));
  std::printf("fetch alone:                 median %.3f s\n", median(fetch_times));
  std::printf("whole preview:               median %.3f s\n", median(whole_times));
  std::printf("preview's own work (after the fetch): median %.3f s (runs: %d)\n", median(own_times),
              options.repeat);
  std::printf("load average after: %s\n", load_average().c_str());
  db.reset();
  fs::remove_all(dir);
  return 0;
}
