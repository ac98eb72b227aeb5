// A PrestaShop sync of many products against the local fake webservice:
// products per second, and where the time goes. The sync runs on this
// thread, so its CPU time is our side (adapter, libcurl, syscalls); the
// fake's handler time and the process's remaining CPU time are the shop's
// side; what is left of the wall time is waiting (loopback, scheduling).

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
#include "common/process_log.h"
#include "shops/prestashop/prestashop_adapter.h"
#include "shops/prestashop/product_conversion.h"
#include "shops/prestashop/product_document.h"
#include "shops/prestashop/test_webservice.h"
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

std::vector<engine::StandardProduct> make_products(int count) {
  std::vector<engine::StandardProduct> products;
  products.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    engine::StandardProduct p;
    p.WholesalerProductID = fmt::format("W{:06}", i);
    p.SKU = fmt::format("SKU-{:06}", i);
    p.EAN = fmt::format("590{:010}", i);
    p.Name = fmt::format("Cordless drill & driver {} <18V>", i);
    p.Description = std::string(400, 'd');
    p.Manufacturer = "Bosch";
    p.Category = "Tools";
    p.Price = 100 + i % 97 + 0.99;
    p.Stock = 5;
    p.Weight = 1.8;
    p.Width = 25;
    p.Height = 22;
    p.Depth = 8;
    p.ImageURLs = {"https://img.example/" + p.SKU + ".jpg"};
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
  std::size_t bytes = 0;
  const double started = thread_cpu_seconds();
  for (const auto& product : products) {
    const auto document = shops::prestashop::product_request_body(
        shops::prestashop::convert_to_prestashop_product(product, log));
    bytes += document.size();
    bytes += static_cast<std::size_t>(shops::prestashop::read_created_product_id(answer).value_or(0));
  }
  const double elapsed = thread_cpu_seconds() - started;
  if (bytes == 0) std::puts("");  // keeps the work from being optimised away
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const auto products = make_products(options.products);

  shops::prestashop::testing::FakeWebservice shop;
  shop.set_recording(false);
  shop.set_warehouses({4, 2});
  const int existing = options.products * options.existing_percent / 100;
  for (int i = 0; i < existing; ++i) shop.add_product(10'000'000 + i, "", products[static_cast<std::size_t>(i)].EAN);

  auto sink = std::make_shared<CountingSink>();
  common::ProcessLog log({sink});
  const auto db_path = std::filesystem::temp_directory_path() /
                       fmt::format("kestrova-bench-{}.db", static_cast<long>(getpid()));
  auto db = catalogue::Db::open(db_path.string(), log, nullptr);
  if (!db) {
    fmt::print(stderr, "cannot open the catalogue: {}\n", db.error().message());
    return 1;
  }

  shops::PrestaShopAdapter adapter("", log);
  engine::IntegrationSyncData data;
  data.Platform.config = shop.settings().dump();
  data.StandardProducts = products;

  const double process_cpu_before = process_cpu_seconds();
  const double thread_cpu_before = thread_cpu_seconds();
  const auto started = std::chrono::steady_clock::now();
  auto synced = adapter.SyncProducts(std::move(data), **db, nullptr);
  const double wall = Seconds(std::chrono::steady_clock::now() - started).count();
  const double ours = thread_cpu_seconds() - thread_cpu_before;
  const double process_cpu = process_cpu_seconds() - process_cpu_before;
  std::filesystem::remove(db_path);
  if (!synced || !synced->has_value()) {
    fmt::print(stderr, "sync failed: {}\n", synced ? "no result" : synced.error().message());
    return 1;
  }
  const engine::SyncResult& result = **synced;
  const double handlers = Seconds(shop.handler_time()).count();
  const double fake_total = process_cpu - ours;
  const double local = local_work_seconds(products);
  const double waiting = std::max(0.0, wall - ours - fake_total);
  const auto share = [wall](double seconds) { return 100.0 * seconds / wall; };

  fmt::print("PrestaShop sync of {} products ({}% already in the shop) against the local fake\n",
             options.products, options.existing_percent);
  fmt::print("  created {}, updated {}, failed {}; {} requests, {} log lines\n", result.Created,
             result.Updated, result.Failed, shop.request_count(), sink->lines);
  fmt::print("  wall time                     {:8.3f} s\n", wall);
  fmt::print("  products per second           {:8.0f}\n", options.products / wall);
  fmt::print("  requests per second           {:8.0f}\n", static_cast<double>(shop.request_count()) / wall);
  fmt::print("  our side (sync thread CPU)    {:8.3f} s  {:5.1f}% of wall\n", ours, share(ours));
  fmt::print("    of which conversion, documents, XML reading {:.3f} s ({:.1f} us per product)\n",
             local, 1e6 * local / options.products);
  fmt::print("  the fake: handlers            {:8.3f} s  {:5.1f}% of wall\n", handlers, share(handlers));
  fmt::print("  the fake: all its threads CPU {:8.3f} s  {:5.1f}% of wall\n", fake_total, share(fake_total));
  fmt::print("  neither (waiting, scheduling) {:8.3f} s  {:5.1f}% of wall\n", waiting, share(waiting));
  return result.Failed == 0 ? 0 : 1;
}
