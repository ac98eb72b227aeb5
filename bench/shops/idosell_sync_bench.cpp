// IdoSell adapter benchmarks, each beside a baseline measured in the same
// process:
// - grouping 200,000 products against 200,000 mapping rows (baseline: one
//   pass that only reads the same fields);
// - building edit request bodies (baseline: the same entries built and
//   dumped with nlohmann::ordered_json);
// - three runs of 20,000 products against the local fake admin API over
//   HTTPS: a first run that searches, creates and follows up every product,
//   a second run with every stock changed, a third with nothing changed.
//   For each: products per second, requests, and the shares of wall time
//   spent in the sync's thread (our side: adapter, libcurl, TLS, SQLite)
//   and inside the fake's handlers.
// Medians of --repeat runs (default 5) for the first two.
//
// Run it with bench/shops/run_idosell_sync.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "catalogue/db.h"
#include "catalogue/record_ops.h"
#include "catalogue/schema.h"
#include "common/process_log.h"
#include "shops/idosell/idosell_adapter.h"
#include "shops/idosell/mapping_index.h"
#include "shops/idosell/planning.h"
#include "shops/idosell/request_bodies.h"
#include "shops/idosell/testing/fake_admin_api.h"

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;

class CountingSink : public common::LogSink {
 public:
  void write_line(std::string_view) override { ++lines; }
  std::size_t lines = 0;
};

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

engine::StandardProduct product(int i, std::int64_t stock) {
  engine::StandardProduct p;
  p.db_product_id = i;
  p.wholesaler_product_id = fmt::format("W{}", i);
  p.sku = fmt::format("SKU-{}", i);
  p.name = fmt::format("Produkt numer {}", i);
  p.description = "Opis produktu";
  p.ean = fmt::format("59{:011}", i);
  p.price = 10 + i % 100;
  p.stock = stock;
  p.manufacturer = "Bosch";
  p.weight = 1.25;
  p.width = 10;
  p.image_urls = {fmt::format("https://img.example/{}.jpg", i)};
  return p;
}

void grouping(int repeat, common::ProcessLog& log) {
  constexpr int kCount = 200000;
  std::vector<engine::StandardProduct> products;
  std::vector<catalogue::IntegrationProduct> rows;
  for (int i = 1; i <= kCount; ++i) {
    engine::StandardProduct p;
    p.db_product_id = i;
    p.price = i % 3 == 0 ? 11 : 10;
    p.stock = 5;
    products.push_back(p);
    catalogue::IntegrationProduct row;
    row.id = i;
    row.integration_id = 1;
    row.product_id = kCount + 1 - i;  // another order than the products
    row.price = "10.00";
    row.quantity = 5;
    rows.push_back(row);
  }
  std::vector<double> ours, baseline;
  for (int r = 0; r < repeat; ++r) {
    auto start = Clock::now();
    double checksum = 0;
    for (const auto& p : products) checksum += p.price + static_cast<double>(p.stock);
    for (const auto& row : rows) checksum += row.product_id + row.quantity.value_or(0);
    baseline.push_back(seconds_since(start));
    start = Clock::now();
    const shops::idosell::MappingIndex index(rows);
    const auto groups = shops::idosell::sort_products(products, index, 1, log);
    ours.push_back(seconds_since(start));
    if (groups.changed.size() + groups.skipped != kCount || checksum < 0) std::abort();
  }
  std::printf(
      "grouping 200000 x 200000: median %.1f ms (index built in the run; baseline pass %.1f ms)\n",
      median(ours) * 1e3, median(baseline) * 1e3);
}

void bodies(int repeat) {
  constexpr int kCount = 100000;
  constexpr int kBatch = 100;
  std::vector<engine::StandardProduct> products;
  for (int i = 1; i <= kCount; ++i) products.push_back(product(i, 5));
  std::vector<std::string> ids;
  for (int i = 1; i <= kCount; ++i) ids.push_back(std::to_string(1000 + i));
  std::vector<double> ours, baseline;
  for (int r = 0; r < repeat; ++r) {
    std::size_t bytes = 0;
    auto start = Clock::now();
    for (int s = 0; s < kCount; s += kBatch) {
      std::vector<shops::idosell::EditEntry> entries;
      for (int i = s; i < s + kBatch; ++i) entries.push_back({&products[i], ids[i]});
      bytes += shops::idosell::edit_body(entries, 1)->size();
    }
    ours.push_back(seconds_since(start));
    start = Clock::now();
    for (int s = 0; s < kCount; s += kBatch) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (int i = s; i < s + kBatch; ++i) {
        const auto& p = products[i];
        const double gross = shops::idosell::gross_price(p);
        list.push_back({{"productId", ids[i]},
                        {"productDisplayedCode", p.sku},
                        {"productSizeCodeExternal", p.sku},
                        {"productRetailPrice", gross},
                        {"productVat", 23},
                        {"shopsMask", 1},
                        {"productSizes",
                         {{{"sizeId", "uniw"},
                           {"productCode", p.sku},
                           {"productRetailPrice", gross},
                           {"productStocksData",
                            {{"productStockQuantities",
                              {{{"stockId", 1}, {"productSizeQuantity", p.stock}}}}}},
                           {"productSizeCodeProducer", p.ean}}}},
                        {"productWeight", 1250},
                        {"productDimensions",
                         {{"productWidth", p.width}, {"productHeight", 0}, {"productLength", 0}}}});
      }
      bytes += nlohmann::ordered_json{{"params", {{"products", list}}}}.dump().size();
    }
    baseline.push_back(seconds_since(start));
    if (bytes == 0) std::abort();
  }
  std::printf(
      "edit bodies: median %.0f entries/s (baseline nlohmann::ordered_json %.0f entries/s)\n",
      kCount / median(ours), kCount / median(baseline));
}

struct RunFigures {
  double wall = 0;
  double our_cpu = 0;
  double fake = 0;
  std::size_t requests = 0;
  engine::SyncResult result;
};

RunFigures sync_run(shops::IdoSellAdapter& adapter, catalogue::Db& db,
                    shops::idosell::testing::FakeAdminApi& shop,
                    const std::vector<engine::StandardProduct>& products) {
  auto rows = db.run([](catalogue::Conn& conn) {
    return catalogue::select<catalogue::IntegrationProduct>(
        conn, "WHERE integration_id = 1 AND (price IS NOT NULL AND price != '') ORDER BY id");
  });
  engine::IntegrationSyncData data;
  data.integration.id = 1;
  data.integration.config = R"({"addNewProducts":true})";
  data.platform.config = shop.settings().dump();
  data.standard_products = products;
  data.integration_products = std::move(*rows);
  const std::size_t requests_before = shop.request_count();
  const auto fake_before = shop.handler_time();
  const double cpu_before = thread_cpu_seconds();
  const auto start = Clock::now();
  auto result = adapter.sync_products(std::move(data), db, {});
  RunFigures figures;
  figures.wall = seconds_since(start);
  figures.our_cpu = thread_cpu_seconds() - cpu_before;
  figures.fake = std::chrono::duration<double>(shop.handler_time() - fake_before).count();
  figures.requests = shop.request_count() - requests_before;
  figures.result = result && *result ? **result : engine::SyncResult{};
  return figures;
}

void print_run(const char* name, std::size_t count, const RunFigures& f) {
  std::printf(
      "%s: %zu products in %.2f s = %.0f products/s, %zu requests; our thread CPU %.0f%% of wall, "
      "fake handlers %.0f%%; created %d updated %d mapped %d failed %d\n",
      name, count, f.wall, count / f.wall, f.requests, 100 * f.our_cpu / f.wall,
      100 * f.fake / f.wall, f.result.created, f.result.updated, f.result.mapped, f.result.failed);
}

void runs(common::ProcessLog& log, const std::filesystem::path& folder) {
  constexpr int kCount = 20000;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  auto db = catalogue::Db::open((folder / "k.db").string(), log);
  if (!db || !catalogue::ensure_schema(**db)) std::abort();
  auto staged = (*db)->transaction([&](catalogue::Conn& conn) -> Status {
    for (int i = 1; i <= kCount; ++i) {
      catalogue::Product p;
      p.id = i;
      p.wholesaler_id = 1;
      p.wholesaler_product_id = fmt::format("W{}", i);
      if (auto inserted = catalogue::insert(conn, p); !inserted) return fail(inserted.error());
    }
    return {};
  });
  if (!staged) std::abort();
  shops::idosell::testing::FakeAdminApi shop;
  shop.set_recording(false);
  shops::IdoSellAdapter adapter(shop.ca_file(), log);
  std::vector<engine::StandardProduct> products;
  for (int i = 1; i <= kCount; ++i) products.push_back(product(i, 5));
  print_run("first run (search, create, attributes, pictures, stock)", kCount,
            sync_run(adapter, **db, shop, products));
  for (auto& p : products) p.stock = 7;
  print_run("second run (all stock changed)", kCount, sync_run(adapter, **db, shop, products));
  print_run("third run (nothing changed)", kCount, sync_run(adapter, **db, shop, products));
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  auto sink = std::make_shared<CountingSink>();
  kestrova::common::ProcessLog log({sink});
  grouping(repeat, log);
  bodies(repeat);
  runs(log, std::filesystem::temp_directory_path() / "kestrova-idosell-bench");
  std::printf("process log lines written: %zu\n", sink->lines);
  return 0;
}
