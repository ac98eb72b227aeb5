// The run history endpoints on a run of 1,000,000 changes (--changes),
// served over HTTP on 127.0.0.1 by the API's own server and router, with
// the client in the same process.
//
// Figures, medians of --repeat requests (default 9) after one first request:
// - a page of GET /api/runs/{id}/changes, unfiltered and filtered (by kind,
//   by search), beside the same page of a run of 100 changes, measured in
//   the same run as the baseline. The first request is printed apart: it
//   counts the run's changes, which later pages of an ended run reuse.
// - the CSV download of every change: its time beside reading the same rows
//   through the cursor alone (no CSV, no HTTP), and how far the process's
//   peak memory rose during it beside the rise for a run of 10,000 changes:
//   equal rises mean the memory does not grow with the file.
// The load average is printed before and after, since the machine may be
// shared.
//
// Run it with bench/run_history/run_run_history_bench.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/handlers/run_history_routes.h"
#include "api/http_server.h"
#include "api/router.h"
#include "catalogue/run_list.h"
#include "catalogue/run_store.h"
#include "catalogue/testing/run_rows.h"
#include "catalogue/testing/temp_catalogue.h"

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;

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
  std::int64_t changes = 1000000;
  int repeat = 9;
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--changes") options.changes = std::max(1000LL, std::atoll(argv[i + 1]));
    if (name == "--repeat") options.repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  return options;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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

// A VmRSS or VmHWM figure of this process, in KiB.
long memory_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Starts the peak (VmHWM) afresh from the current size.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A run whose changes are spread over the kinds as a large price update
// has them: mostly price and stock, some of each other kind. It ends as a
// run does, with its counts on its row.
std::int64_t add_run(catalogue::Db& db, std::int64_t changes) {
  const std::int64_t run =
      catalogue::testing::add_run(db, {.integration_id = 1, .started_at = common::now_local()});
  must(db.transaction([&](catalogue::Conn& conn) -> Status {
    auto inserted = conn.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO run_changes (run_id, product_id, shop_product_id, name, sku, ean, kind, "
        "old_price, new_price, old_stock, new_stock, error) "
        "SELECT ?, i, CAST(100000 + i AS TEXT), 'Wiertarka udarowa ' || i, 'SKU-' || i, "
        "printf('590%010d', i), "
        "CASE WHEN i % 100 = 0 THEN 'failed' WHEN i % 20 = 1 THEN 'created' "
        "WHEN i % 20 = 2 THEN 'zeroed' WHEN i % 10 = 3 THEN 'price_stock' "
        "WHEN i % 2 = 0 THEN 'price' ELSE 'stock' END, "
        "(i % 5000) / 4.0, (i % 5000) / 4.0 + 0.99, i % 50, i % 50 + 1, "
        "CASE WHEN i % 100 = 0 THEN 'Shop refused: \"price\"; try later' END FROM n",
        changes, run);
    if (!inserted) return fail(inserted.error());
    return {};
  }),
       "seed run changes");
  const catalogue::ChangeCounts counts = must(
      db.run([&](catalogue::Conn& conn) { return catalogue::count_changes_by_kind(conn, run); }),
      "count run changes");
  catalogue::Run ended{
      .id = run, .integration_id = 1, .outcome = catalogue::RunOutcome::kSucceeded};
  catalogue::set_change_counts(ended, counts);
  must(db.run([&](catalogue::Conn& conn) { return catalogue::finish_run(conn, ended); }),
       "end the run");
  return run;
}

class Bench {
 public:
  explicit Bench(catalogue::Db& db) : server_(options(), handler(db)) {
    must(server_.listen(), "listen");
    thread_ = std::thread([this] { (void)server_.serve(); });
    client_.emplace("127.0.0.1", server_.port());
    client_->set_read_timeout(600, 0);
    client_->set_keep_alive(true);
  }
  ~Bench() {
    client_.reset();
    (void)server_.shutdown(std::chrono::seconds(5));
    thread_.join();
  }

  // The time of one GET whose body is counted and dropped as it arrives.
  double get(const std::string& path, std::size_t* bytes = nullptr) {
    std::size_t received = 0;
    const auto start = Clock::now();
    auto result = client_->Get(path, [&](const char*, std::size_t size) {
      received += size;
      return true;
    });
    const double elapsed = ms_since(start);
    if (!result || result->status != 200) {
      std::fprintf(stderr, "GET %s failed\n", path.c_str());
      std::exit(1);
    }
    if (bytes) *bytes = received;
    return elapsed;
  }

 private:
  static api::HttpServerOptions options() {
    api::HttpServerOptions options;
    options.host = "127.0.0.1";
    options.write_timeout = std::chrono::seconds(60);
    return options;
  }

  api::Handler handler(catalogue::Db& db) {
    api::Router rest;
    api::handlers::register_run_history_routes(rest, db);
    router_.mount("/api", std::move(rest));
    return [this](api::Request& request, api::Response& response) {
      router_.serve(request, response);
    };
  }

  api::Router router_;
  api::HttpServer server_;
  std::thread thread_;
  std::optional<httplib::Client> client_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  std::printf("load average before: %s\n", load_average().c_str());

  catalogue::testing::TempCatalogue catalogue;
  catalogue::Db& db = *catalogue.db;
  auto seeding = Clock::now();
  const std::int64_t small = add_run(db, 100);
  const std::int64_t medium = add_run(db, 10000);
  const std::int64_t large = add_run(db, options.changes);
  std::printf("seeded runs of 100, 10,000 and %lld changes in %.1f s\n",
              static_cast<long long>(options.changes), ms_since(seeding) / 1000);

  Bench bench(db);
  std::printf("\n%-36s %10s %10s %12s\n", "page (per_page=50)", "first ms", "median ms",
              "baseline ms");
  const std::pair<const char*, const char*> pages[] = {
      {"first page", ""},
      {"page 2", "?page=2"},
      {"kind=stock", "?kind=stock"},
      {"kind=failed", "?kind=failed"},
      {"search=udarowa 99", "?search=udarowa%2099"},
      {"search=udarowa 99&kind=price", "?search=udarowa%2099&kind=price"},
  };
  for (const auto& [label, query] : pages) {
    auto timed = [&](std::int64_t run, double* first) {
      const std::string path = fmt::format("/api/runs/{}/changes{}", run, query);
      *first = bench.get(path);
      std::vector<double> times;
      for (int i = 0; i < options.repeat; ++i) times.push_back(bench.get(path));
      return median(times);
    };
    double first = 0;
    double baseline_first = 0;
    const double baseline = timed(small, &baseline_first);
    const double measured = timed(large, &first);
    std::printf("%-36s %10.2f %10.2f %12.2f\n", label, first, measured, baseline);
  }

  // Reading the rows alone, in the batches the download reads them.
  auto read_through = [&](std::int64_t run) {
    catalogue::RunChangeCursor cursor(run, {});
    std::size_t rows = 0;
    while (!cursor.done()) {
      rows += must(db.run([&](catalogue::Conn& conn) { return cursor.next(conn, 1000); }),
                   "read changes")
                  .size();
    }
    return rows;
  };
  std::vector<double> csv_times;
  std::vector<double> read_times;
  std::size_t bytes = 0;
  for (int i = 0; i < std::max(3, options.repeat / 3); ++i) {
    csv_times.push_back(bench.get(fmt::format("/api/runs/{}/changes.csv", large), &bytes));
    auto start = Clock::now();
    read_through(large);
    read_times.push_back(ms_since(start));
  }
  std::printf("\nCSV of %lld changes (%.1f MB): median %.0f ms; reading the rows alone %.0f ms\n",
              static_cast<long long>(options.changes), bytes / 1e6, median(csv_times),
              median(read_times));

  auto peak_rise = [&](std::int64_t run) {
    const long before = memory_kib("VmRSS:");
    reset_peak_memory();
    bench.get(fmt::format("/api/runs/{}/changes.csv", run));
    return memory_kib("VmHWM:") - before;
  };
  const long medium_rise = peak_rise(medium);
  const long large_rise = peak_rise(large);
  std::printf(
      "peak memory rise during the download: %ld KiB for %lld changes, %ld KiB for "
      "10,000 (RSS now %ld KiB)\n",
      large_rise, static_cast<long long>(options.changes), medium_rise, memory_kib("VmRSS:"));
  std::printf("\nload average after: %s\n", load_average().c_str());
  return 0;
}
