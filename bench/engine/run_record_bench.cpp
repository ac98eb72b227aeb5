// What recording a run's changes costs, for 100,000 products that all
// change, in two settings:
// - the IdoSell adapter against the fake admin API over HTTPS, which
//   answers at once: each run moves every product's stock, with the change
//   report (a real sink) and without (a null sink);
// - the executor against a shop that does nothing at all but, when
//   reporting, tell the report of every product: everything else of the run
//   (the fetch from an instant source, the run's row, its log lines) is the
//   same. This is the bare cost of the report, its ratio an upper bound no
//   shop that sends anything comes near.
//
// The two kinds alternate, --repeat times each (default 5); the medians of
// wall time and of the process's CPU time (which a busy machine stretches
// less), their ratios and the overhead per product are printed, with the
// load average before and after, since the machine may be shared.
//
// Run it with bench/engine/run_run_record_bench.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "catalogue/db.h"
#include "catalogue/record_ops.h"
#include "catalogue/schema.h"
#include "common/process_log.h"
#include "engine/executor.h"
#include "engine/integration_log.h"
#include "engine/registry.h"
#include "engine/run_changes.h"
#include "engine/run_claim.h"
#include "engine/stop_signal.h"
#include "engine/testing/fake_adapters.h"
#include "shops/idosell/idosell_adapter.h"
#include "shops/idosell/testing/fake_admin_api.h"

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class QuietSink : public common::LogSink {
 public:
  void write_line(std::string_view) override {}
};

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall and CPU seconds of one run.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

template <typename Fn>
Timing timed(Fn&& fn) {
  const double cpu = process_cpu_seconds();
  const auto started = Clock::now();
  fn();
  return {std::chrono::duration<double>(Clock::now() - started).count(),
          process_cpu_seconds() - cpu};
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

// A shop that answers at once. When reporting, it tells the change report
// of every product as a shop adapter does after a send: each product's
// price and stock change, with the values last sent from its mapping row.
class InstantShop : public engine::testing::FakeShop {
 public:
  bool reporting = false;

  Result<std::optional<engine::SyncResult>> sync_products(engine::IntegrationSyncData data,
                                                          catalogue::Db&,
                                                          const engine::StopTest&) override {
    engine::SyncResult result;
    result.success = true;
    result.updated = static_cast<int>(data.standard_products.size());
    if (reporting && data.run_changes != nullptr) {
      for (const engine::StandardProduct& product : data.standard_products) {
        data.run_changes->add({.product_id = product.db_product_id,
                               .shop_product_id = std::to_string(500000 + product.db_product_id),
                               .name = product.name,
                               .sku = product.sku,
                               .ean = product.ean,
                               .kind = catalogue::ChangeKind::kPriceStock,
                               .old_price = product.price - 1,
                               .new_price = product.price,
                               .old_stock = product.stock + 1,
                               .new_stock = product.stock});
      }
    }
    return std::optional<engine::SyncResult>(std::move(result));
  }
};

struct Options {
  int products = 100000;
  int repeat = 5;
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--products") options.products = std::max(1, std::atoi(argv[i + 1]));
    if (name == "--repeat") options.repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  return options;
}

std::vector<engine::StandardProduct> make_products(int count) {
  std::vector<engine::StandardProduct> products;
  products.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) {
    engine::StandardProduct p;
    p.db_product_id = i;
    p.wholesaler_product_id = fmt::format("W{:06}", i);
    p.sku = fmt::format("SKU-{:06}", i);
    p.ean = fmt::format("590{:010}", i);
    p.name = fmt::format("Wiertarko-wkrętarka akumulatorowa {} 18V", i);
    p.price = 100 + i % 97 + 0.99;
    p.stock = i % 13;
    products.push_back(std::move(p));
  }
  return products;
}

void print_figures(const char* setting, int products, const std::vector<Timing>& without,
                   const std::vector<Timing>& with) {
  std::printf("%s (runs: %zu each)\n", setting, with.size());
  const auto line = [&](const char* what, double Timing::*field) {
    std::vector<double> base_values, recording_values;
    for (const Timing& t : without) base_values.push_back(t.*field);
    for (const Timing& t : with) recording_values.push_back(t.*field);
    const double base = median(base_values);
    const double recording = median(recording_values);
    std::printf(
        "  %s: without a report %.3f s, with it %.3f s; ratio %.3f (overhead %.1f %%, %.2f µs "
        "per product)\n",
        what, base, recording, recording / base, 100 * (recording / base - 1),
        1e6 * (recording - base) / products);
  };
  line("wall", &Timing::wall);
  line("CPU ", &Timing::cpu);
}

// Products 1..count in the catalogue and on the shop (as 100000 + id), and
// the mapping rows of an earlier run at price 10.00 and stock 5.
void stage_shop(catalogue::Db& db, shops::idosell::testing::FakeAdminApi& shop,
                const std::vector<engine::StandardProduct>& products) {
  auto staged = db.transaction([&](catalogue::Conn& conn) -> Status {
    for (const engine::StandardProduct& product : products) {
      catalogue::Product row{.id = product.db_product_id,
                             .wholesaler_id = 1,
                             .wholesaler_product_id = product.wholesaler_product_id,
                             .sku = product.sku,
                             .name = product.name};
      if (auto inserted = catalogue::insert(conn, row); !inserted) return fail(inserted.error());
      catalogue::IntegrationProduct mapping{
          .integration_id = 1,
          .product_id = product.db_product_id,
          .platform_product_id = std::to_string(100000 + product.db_product_id),
          .price = "10.00",
          .quantity = 5};
      if (auto inserted = catalogue::insert(conn, mapping); !inserted) {
        return fail(inserted.error());
      }
    }
    return {};
  });
  if (!staged) {
    std::fprintf(stderr, "staging: %s\n", staged.error().message().c_str());
    std::exit(1);
  }
  for (const engine::StandardProduct& product : products) {
    shop.add_product(100000 + product.db_product_id,
                     {.sku = product.sku, .ean = product.ean, .stock = {{1, 5.0}}});
  }
}

void shop_runs(const Options& options, common::ProcessLog& log, const fs::path& dir) {
  auto db = must(catalogue::Db::open((dir / "shop.db").string(), log), "open");
  if (auto schema = catalogue::ensure_schema(*db); !schema) std::exit(1);
  shops::idosell::testing::FakeAdminApi shop;
  shop.set_recording(false);
  std::vector<engine::StandardProduct> products = make_products(options.products);
  for (auto& product : products) product.price = 10;
  stage_shop(*db, shop, products);
  shops::IdoSellAdapter adapter(shop.ca_file(), log);

  int runs = 0;
  const auto run_once = [&](bool reporting) {
    // Every run moves every stock: each product is changed again.
    ++runs;
    for (auto& product : products) product.stock = 6 + runs % 2;
    engine::IntegrationSyncData data;
    data.integration.id = 1;
    data.integration.config = R"({"warehouseId":1})";
    data.platform.config = shop.settings().dump();
    data.standard_products = products;
    data.integration_products = must(db->run([](catalogue::Conn& conn) {
      return catalogue::select<catalogue::IntegrationProduct>(
          conn, "WHERE integration_id = 1 AND price IS NOT NULL AND price != '' ORDER BY id");
    }),
                                     "mappings");
    engine::RunChangeSink changes(*db, runs, log);
    data.run_changes = reporting ? &changes : nullptr;
    Result<std::optional<engine::SyncResult>> synced = std::optional<engine::SyncResult>();
    const Timing timing = timed([&] {
      synced = adapter.sync_products(std::move(data), *db, {});
      changes.flush();
    });
    if (!synced || !*synced || (*synced)->updated != options.products) {
      std::fprintf(stderr, "the shop run did not update every product\n");
      std::exit(1);
    }
    return timing;
  };
  run_once(true);
  std::vector<Timing> without, with;
  for (int r = 0; r < options.repeat; ++r) {
    without.push_back(run_once(false));
    with.push_back(run_once(true));
  }
  print_figures("IdoSell adapter against the fake admin API, every stock moved:", options.products,
                without, with);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  std::printf("load average before: %s\n", load_average().c_str());
  const fs::path dir = fs::temp_directory_path() / fmt::format("run-record-bench-{}", ::getpid());
  fs::create_directories(dir);
  common::ProcessLog log({std::make_shared<QuietSink>()});
  auto db = must(catalogue::Db::open((dir / "bench.db").string(), log), "open");
  if (auto schema = catalogue::ensure_schema(*db); !schema) {
    std::fprintf(stderr, "schema: %s\n", schema.error().message().c_str());
    return 1;
  }

  catalogue::Wholesaler wholesaler{.name = "AW", .type = "aw_narzedzia_json", .config = "{}"};
  must(catalogue::insert(*db, wholesaler), "wholesaler");
  catalogue::Platform platform{.name = "Shop", .type = "ido-sell", .config = "{}"};
  must(catalogue::insert(*db, platform), "platform");
  catalogue::Integration integration{.name = "AW → Shop",
                                     .wholesaler_id = wholesaler.id,
                                     .platform_id = platform.id,
                                     .is_enabled = false,
                                     .status = "idle",
                                     .config = R"({"shrinkGuardPercent":0})"};
  must(catalogue::insert(*db, integration), "integration");

  auto source = std::make_shared<engine::testing::FakeSource>("aw_narzedzia_json");
  source->products = make_products(options.products);
  auto shop = std::make_shared<InstantShop>();
  engine::WholesalerRegistry wholesalers;
  engine::PlatformRegistry platforms;
  wholesalers.add("aw_narzedzia_json", source);
  platforms.add("ido-sell", shop);
  engine::StopSignal stop_signal;
  engine::IntegrationLog integration_log(*db);
  engine::Executor executor(*db, integration_log, wholesalers, platforms, log);

  const auto run_once = [&](bool reporting) {
    shop->reporting = reporting;
    return timed([&] {
      if (auto done =
              executor.execute(engine::RunClaim::take_over(*db, stop_signal, log, integration.id));
          !done) {
        std::fprintf(stderr, "run: %s\n", done.error().message().c_str());
        std::exit(1);
      }
    });
  };

  run_once(true);  // warms the catalogue file and the allocator
  std::vector<Timing> without, with;
  for (int r = 0; r < options.repeat; ++r) {
    without.push_back(run_once(false));
    with.push_back(run_once(true));
  }
  std::printf("products per run: %d\n", options.products);
  print_figures("executor against a shop that does nothing:", options.products, without, with);
  std::printf("load average between: %s\n", load_average().c_str());
  shop_runs(options, log, dir);
  std::printf("load average after: %s\n", load_average().c_str());
  db.reset();
  fs::remove_all(dir);
  return 0;
}
