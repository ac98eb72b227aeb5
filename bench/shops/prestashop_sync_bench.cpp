// A PrestaShop sync of many products against the local fake webservice, run
// twice over the same feed: a first run that creates most products and an
// update run that finds them all (with their stock changed). For each run:
// requests per product, products per second, and where the time goes. The
// sync runs on this thread, so its CPU time is our side (adapter, libcurl,
// syscalls); the fake's handler time and the process's remaining CPU time
// are the shop's side; what is left of the wall time is waiting (loopback,
// scheduling).

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "catalogue/db.h"
#include "catalogue/schema.h"
#include "common/process_log.h"
#include "shops/prestashop/prestashop_adapter.h"
#include "shops/prestashop/product_conversion.h"
#include "shops/prestashop/product_document.h"
#include "shops/prestashop/testing/fake_webservice.h"
#include "shops/prestashop/xml_answers.h"

namespace {

using namespace kestrova;
using Seconds = std::chrono::duration<double>;

// Counts lines and drops them: writing 60,000 lines to a terminal would
// measure the terminal.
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

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Options {
  int products = 5000;
  int existing_percent = 50;  // products the shop already has (found by EAN)
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--products") options.products = value;
    if (name == "--existing") options.existing_percent = value;
  }
  return options;
}

// The 12 digits followed by their EAN-13 check digit.
std::string valid_ean(const std::string& digits) {
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return digits + static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::vector<engine::StandardProduct> make_products(
    int count, shops::prestashop::testing::FakeWebservice& shop) {
  std::vector<engine::StandardProduct> products;
  products.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    engine::StandardProduct p;
    p.wholesaler_product_id = fmt::format("W{:06}", i);
    p.sku = fmt::format("SKU-{:06}", i);
    p.ean = valid_ean(fmt::format("590{:09}", i));
    p.name = fmt::format("Cordless drill & driver {} <18V>", i);
    p.description = std::string(400, 'd');
    p.manufacturer = "Bosch";
    p.category = "Tools";
    p.price = 100 + i % 97 + 0.99;
    p.stock = 5;
    p.weight = 1.8;
    p.width = 25;
    p.height = 22;
    p.depth = 8;
    p.image_urls = {shop.serve_picture(p.sku + ".jpg")};
    products.push_back(std::move(p));
  }
  return products;
}

// The per-product work that involves no request: conversion, the product
// document and reading a create answer.
double local_work_seconds(const std::vector<engine::StandardProduct>& products) {
  CountingSink sink;
  common::ProcessLog log({std::shared_ptr<common::LogSink>(&sink, [](common::LogSink*) {})});
  const std::string answer =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<prestashop><product><id><![CDATA[1234]]></id>"
      "<reference><![CDATA[SKU-000001]]></reference></product></prestashop>";
  const auto schema = shops::prestashop::documented_product_schema();
  std::size_t bytes = 0;
  const double started = thread_cpu_seconds();
  for (const auto& product : products) {
    const auto document = shops::prestashop::new_product_body(
        shops::prestashop::convert_to_prestashop_product(product, log).document, schema);
    bytes += document.size();
    bytes +=
        static_cast<std::size_t>(shops::prestashop::read_created_product_id(answer).value_or(0));
  }
  const double elapsed = thread_cpu_seconds() - started;
  if (bytes == 0) std::puts("");  // keeps the work from being optimised away
  return elapsed;
}

struct Run {
  const char* label;
  const std::vector<engine::StandardProduct>& products;
};

// Syncs the products once and prints the run's figures; false on failure.
bool measure(const Run& run, shops::PrestaShopAdapter& adapter, catalogue::Db& db,
             shops::prestashop::testing::FakeWebservice& shop, const CountingSink& sink) {
  engine::IntegrationSyncData data;
  data.platform.id = 1;
  data.platform.config = shop.settings().dump();
  data.standard_products = run.products;
  const std::size_t requests_before = shop.request_count();
  const std::size_t downloads_before = shop.picture_downloads();
  const std::size_t lines_before = sink.lines;
  const auto handlers_before = shop.handler_time();

  const double process_cpu_before = process_cpu_seconds();
  const double thread_cpu_before = thread_cpu_seconds();
  const auto started = std::chrono::steady_clock::now();
  auto synced = adapter.sync_products(std::move(data), db, nullptr);
  const double wall = Seconds(std::chrono::steady_clock::now() - started).count();
  const double ours = thread_cpu_seconds() - thread_cpu_before;
  const double process_cpu = process_cpu_seconds() - process_cpu_before;
  if (!synced || !synced->has_value()) {
    fmt::print(stderr, "sync failed: {}\n", synced ? "no result" : synced.error().message());
    return false;
  }
  const engine::SyncResult& result = **synced;
  const double count = static_cast<double>(run.products.size());
  const auto requests = static_cast<double>(shop.request_count() - requests_before);
  const auto downloads = static_cast<double>(shop.picture_downloads() - downloads_before);
  const double handlers = Seconds(shop.handler_time() - handlers_before).count();
  const double fake_total = process_cpu - ours;
  const double waiting = std::max(0.0, wall - ours - fake_total);
  const auto share = [wall](double seconds) { return 100.0 * seconds / wall; };

  fmt::print("{}: created {}, updated {}, failed {}; {} log lines\n", run.label, result.created,
             result.updated, result.failed, sink.lines - lines_before);
  fmt::print("  webservice requests per product {:8.2f}  ({} in all)\n", requests / count,
             requests);
  fmt::print("  picture downloads per product   {:8.2f}\n", downloads / count);
  fmt::print("  wall time                     {:8.3f} s\n", wall);
  fmt::print("  products per second           {:8.0f}\n", count / wall);
  fmt::print("  requests per second           {:8.0f}\n", (requests + downloads) / wall);
  fmt::print("  our side (sync thread CPU)    {:8.3f} s  {:5.1f}% of wall\n", ours, share(ours));
  fmt::print("  the fake: handlers            {:8.3f} s  {:5.1f}% of wall\n", handlers,
             share(handlers));
  fmt::print("  the fake: all its threads CPU {:8.3f} s  {:5.1f}% of wall\n", fake_total,
             share(fake_total));
  fmt::print("  neither (waiting, scheduling) {:8.3f} s  {:5.1f}% of wall\n", waiting,
             share(waiting));
  return result.failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  shops::prestashop::testing::FakeWebservice shop;
  shop.set_recording(false);
  auto products = make_products(options.products, shop);
  const int existing = options.products * options.existing_percent / 100;
  for (int i = 0; i < existing; ++i) {
    shop.add_product(10'000'000 + i, "", products[static_cast<std::size_t>(i)].ean);
  }

  auto sink = std::make_shared<CountingSink>();
  common::ProcessLog log({sink});
  const auto db_path = std::filesystem::temp_directory_path() /
                       fmt::format("kestrova-bench-{}.db", static_cast<long>(getpid()));
  auto db = catalogue::Db::open(db_path.string(), log, nullptr);
  if (!db) {
    fmt::print(stderr, "cannot open the catalogue: {}\n", db.error().message());
    return 1;
  }
  if (auto schema = catalogue::ensure_schema(**db); !schema) {
    fmt::print(stderr, "cannot create the catalogue's tables: {}\n", schema.error().message());
    return 1;
  }

  fmt::print(
      "PrestaShop sync of {} products ({}% already in the shop, one picture each) against the "
      "local fake\n",
      options.products, options.existing_percent);
  shops::PrestaShopAdapter adapter("", log);
  bool ok = measure({"first run", products}, adapter, **db, shop, *sink);
  // The update run: every product is in the shop now, its stock changed.
  for (auto& product : products) product.stock += 1;
  ok = measure({"update run", products}, adapter, **db, shop, *sink) && ok;
  fmt::print("conversion, documents, XML reading: {:.1f} us per product\n",
             1e6 * local_work_seconds(products) / options.products);
  std::filesystem::remove(db_path);
  return ok ? 0 : 1;
}
