// Wholesaler source benchmarks on generated data served from 127.0.0.1.
//
//   sources_bench xml  [--products N] [--description-bytes N]
//   sources_bench json [--products N]
//   sources_bench all  (both, with the defaults)
//
// Steps for profiling one part by hand:
//   sources_bench write-feed FILE PRODUCTS DESCRIPTION_BYTES
//   sources_bench serve-feed FILE          (prints the port, serves until killed)
//   sources_bench adapter-fetch URL DB_FILE
//
// xml: a generated feed is served by a child process; the download alone,
// a pugixml parse alone and the adapter's fetch_products with staging each
// run in a child process of their own, so that each peak resident size is
// that step's alone.
// json: a fake API in this process answers pre-built pages of 250 products,
// prices and inventories; one full fetch with staging and read-back.

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "catalogue/db.h"
#include "catalogue/record_ops.h"
#include "catalogue/schema.h"
#include "common/http_client.h"
#include "common/process_log.h"
#include "feed_generator.h"
#include "sources/aw_narzedzia_json/aw_narzedzia_json_adapter.h"
#include "sources/aw_narzedzia_xml/aw_narzedzia_xml_adapter.h"
#include "support/fake_http_server.h"

extern char** environ;

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kMiB = 1024.0 * 1024.0;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps no lines: a benchmark should not measure the terminal.
class NullSink : public common::LogSink {
 public:
  void write_line(std::string_view) override {}
};

struct Options {
  std::string mode = "all";
  std::size_t products = 100000;
  std::size_t description_bytes = 800;
};

Options parse_options(int argc, char** argv) {
  Options options;
  if (argc > 1) options.mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const auto value = static_cast<std::size_t>(std::strtoull(argv[i + 1], nullptr, 10));
    if (flag == "--products") {
      options.products = value;
    } else if (flag == "--description-bytes") {
      options.description_bytes = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      std::exit(2);
    }
  }
  return options;
}

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<catalogue::Db> open_catalogue(const fs::path& file, common::ProcessLog& log) {
  auto db = catalogue::Db::open(file.string(), log);
  if (!db) throw std::runtime_error(db.error().message());
  if (auto schema = catalogue::ensure_schema(**db); !schema) {
    throw std::runtime_error(schema.error().message());
  }
  return std::move(*db);
}

std::int32_t add_wholesaler(catalogue::Db& db, const std::string& type) {
  catalogue::Wholesaler row{.name = "bench", .type = type, .config = "{}"};
  auto id = catalogue::insert(db, row);
  if (!id) throw std::runtime_error(id.error().message());
  return *id;
}

// ---- child steps of the xml benchmark; each prints one line of numbers ----

int serve_feed(const fs::path& file) {
  const std::string feed = read_whole(file);
  kestrova::testing::FakeHttpServer server;
  server.set_recording(false);
  server.route("GET", "/feed.xml", [&](const httplib::Request&, httplib::Response& res) {
    // With a charset the server sends the bytes as they are instead of
    // gzip-compressing them on every request.
    res.set_content(feed, "application/xml; charset=utf-8");
  });
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  // Serves on the server's own threads until the parent ends this process.
  for (;;) pause();
}

int bare_download(const std::string& url) {
  common::HttpClient client;
  const auto start = Clock::now();
  auto response = client.send({.url = url});
  const double elapsed = seconds_since(start);
  if (!response || response->status != 200) return 1;
  std::printf("%.6f %zu\n", elapsed, response->body.size());
  return 0;
}

int bare_parse(const fs::path& file) {
  std::string body = read_whole(file);
  pugi::xml_document document;
  const auto start = Clock::now();
  const auto parsed = document.load_buffer_inplace(
      body.data(), body.size(),
      pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata,
      pugi::encoding_utf8);
  const double elapsed = seconds_since(start);
  if (!parsed) return 1;
  std::size_t products = 0;
  for ([[maybe_unused]] auto p : document.document_element().children("produkt")) ++products;
  std::printf("%.6f %zu\n", elapsed, products);
  return 0;
}

int adapter_fetch(const std::string& url, const fs::path& db_file) {
  common::ProcessLog log{{std::make_shared<NullSink>()}};
  auto db = open_catalogue(db_file, log);
  const auto wholesaler = add_wholesaler(*db, "aw_narzedzia_xml");
  sources::AwNarzedziaXmlAdapter adapter({}, std::size_t{4096} << 20, log);
  const auto start = Clock::now();
  auto products = adapter.fetch_products({.config = {{"feedUrl", url}},
                                          .catalogue_db = db.get(),
                                          .wholesaler_id = wholesaler,
                                          .is_stopped = {}});
  const double elapsed = seconds_since(start);
  if (!products) {
    std::fprintf(stderr, "%s\n", products.error().message().c_str());
    return 1;
  }
  const bool staged = !products->empty() && products->back().db_product_id > 0;
  std::printf("%.6f %zu %d\n", elapsed, products->size(), staged ? 1 : 0);
  return 0;
}

// ---- running the steps as child processes ----

struct ChildRun {
  std::string output;
  double peak_mib = 0;
};

// Starts this program with `args`; its standard output comes back on `out_fd`.
pid_t spawn_self(const std::vector<std::string>& args, int& out_fd) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  std::string self = fs::read_symlink("/proc/self/exe").string();
  argv.push_back(self.data());
  std::vector<std::string> copies = args;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  out_fd = pipe_fds[0];
  return pid;
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

ChildRun run_child(const std::vector<std::string>& args) {
  int out_fd = -1;
  const pid_t pid = spawn_self(args, out_fd);
  ChildRun run;
  run.output = read_all(out_fd);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("step failed: " + args.front());
  }
  run.peak_mib = static_cast<double>(usage.ru_maxrss) * 1024.0 / kMiB;
  return run;
}

void run_xml(const Options& options, const fs::path& dir) {
  const fs::path feed = dir / "feed.xml";
  const std::size_t feed_bytes =
      bench::write_feed(feed, options.products, options.description_bytes);
  const double feed_mib = static_cast<double>(feed_bytes) / kMiB;

  int server_out = -1;
  const pid_t server = spawn_self({"serve-feed", feed.string()}, server_out);
  std::string port;
  char c = 0;
  while (read(server_out, &c, 1) == 1 && c != '\n') port += c;
  const std::string url = fmt::format("http://127.0.0.1:{}/feed.xml", port);

  const ChildRun download = run_child({"bare-download", url});
  const ChildRun parse = run_child({"bare-parse", feed.string()});
  const ChildRun fetch = run_child({"adapter-fetch", url, (dir / "bench.db").string()});
  std::optional<ChildRun> fetch_in_memory;
  const fs::path memory_dir = fs::path("/dev/shm") / dir.filename();
  if (fs::is_directory("/dev/shm")) {
    fs::create_directories(memory_dir);
    fetch_in_memory = run_child({"adapter-fetch", url, (memory_dir / "bench.db").string()});
    fs::remove_all(memory_dir);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  close(server_out);

  double download_s = 0, parse_s = 0, fetch_s = 0;
  std::size_t parsed = 0, returned = 0;
  int staged = 0;
  std::sscanf(download.output.c_str(), "%lf", &download_s);
  std::sscanf(parse.output.c_str(), "%lf %zu", &parse_s, &parsed);
  std::sscanf(fetch.output.c_str(), "%lf %zu %d", &fetch_s, &returned, &staged);

  fmt::print("XML feed: {} products, {:.1f} MiB ({} description bytes each)\n", options.products,
             feed_mib, options.description_bytes);
  fmt::print("  bare download             {:8.3f} s   peak {:7.1f} MiB\n", download_s,
             download.peak_mib);
  fmt::print("  bare pugixml parse        {:8.3f} s   peak {:7.1f} MiB ({} products)\n", parse_s,
             parse.peak_mib, parsed);
  fmt::print("  fetch_products + staging  {:8.3f} s   peak {:7.1f} MiB ({} products, staged: {})\n",
             fetch_s, fetch.peak_mib, returned, staged ? "yes" : "no");
  fmt::print("  products per second       {:8.0f}       (target at least 50000)\n",
             static_cast<double>(returned) / fetch_s);
  if (fetch_in_memory) {
    double memory_s = 0;
    std::sscanf(fetch_in_memory->output.c_str(), "%lf", &memory_s);
    fmt::print(
        "  same, catalogue in /dev/shm {:6.3f} s   peak {:7.1f} MiB, {:.0f} products per second\n",
        memory_s, fetch_in_memory->peak_mib, static_cast<double>(returned) / memory_s);
  }
  fmt::print("  peak / feed size          {:8.2f}       (target at most 3)\n",
             fetch.peak_mib / feed_mib);
  fmt::print("  ours / (download + parse) {:8.2f}\n", fetch_s / (download_s + parse_s));
}

// ---- json ----

struct PreparedApi {
  std::map<std::pair<std::string, int>, std::string> pages;  // (collection, page) -> body
};

PreparedApi prepare_pages(std::size_t products) {
  constexpr std::size_t kPage = 250;
  const std::size_t page_count = (products + kPage - 1) / kPage;
  PreparedApi api;
  for (std::size_t page = 1; page <= page_count; ++page) {
    nlohmann::json items = nlohmann::json::array();
    nlohmann::json prices = nlohmann::json::array();
    nlohmann::json stock = nlohmann::json::array();
    for (std::size_t i = (page - 1) * kPage + 1; i <= std::min(products, page * kPage); ++i) {
      const std::string id = fmt::format("AW{:07}", i);
      items.push_back(
          {{"productId", id},
           {"updatedAt", "2025-03-01T10:00:00Z"},
           {"product",
            {{"title", fmt::format("Klucz dynamometryczny {} Nm", 10 + i % 200)},
             {"description",
              fmt::format("<p>Klucz {} z grzechotką, zakres {}–{} Nm, w walizce.</p>", id,
                          10 + i % 50, 60 + i % 200)},
             {"brand", i % 7 == 0 ? "" : "Yato"},
             {"mpn", fmt::format("YT-{:05}", i)},
             {"barcode", fmt::format("590{:010}", i)},
             {"vatCodePL", "23"},
             {"weight", 0.5 + static_cast<double>(i % 40) / 10},
             {"images",
              {fmt::format("https://img.example.pl/{}/1.jpg", id),
               fmt::format("https://img.example.pl/{}/2.jpg", id)}},
             {"countryOfOrigin", "PL"},
             {"dimensions", {{"unit", "cm"}, {"width", 10}, {"height", 5.5}, {"depth", 30}}}}}});
      prices.push_back({{"productId", id},
                        {"updatedAt", "2025-03-01T10:00:00Z"},
                        {"price",
                         {{"netPrice", 10 + static_cast<double>(i % 10000) / 100},
                          {"currency", "PLN"},
                          {"isPromo", false}}}});
      stock.push_back({{"productId", id},
                       {"updatedAt", "2025-03-01T10:00:00Z"},
                       {"inventory", {{"quantity", i % 120}}}});
    }
    const auto body = [&](const nlohmann::json& data) {
      return nlohmann::json{{"data", data},
                            {"meta",
                             {{"page", page},
                              {"count", data.size()},
                              {"totalItems", products},
                              {"totalPages", page_count},
                              {"hasPreviousPage", page > 1},
                              {"hasNextPage", page < page_count}}}}
          .dump();
    };
    api.pages[{"products", static_cast<int>(page)}] = body(items);
    api.pages[{"prices", static_cast<int>(page)}] = body(prices);
    api.pages[{"inventories", static_cast<int>(page)}] = body(stock);
  }
  return api;
}

void run_json(const Options& options, const fs::path& dir) {
  const PreparedApi api = prepare_pages(options.products);
  std::size_t api_bytes = 0;
  for (const auto& [key, body] : api.pages) api_bytes += body.size();

  kestrova::testing::FakeHttpServer server;
  server.set_recording(false);
  server.route("GET", R"(/v2/(products|prices|inventories))",
               [&](const httplib::Request& req, httplib::Response& res) {
                 const auto found = api.pages.find(
                     {req.matches[1], std::atoi(req.get_param_value("page").c_str())});
                 if (found == api.pages.end()) {
                   res.status = 404;
                   return;
                 }
                 // A charset keeps the fake from gzip-compressing every page.
                 res.set_content(found->second, "application/json; charset=utf-8");
               });

  common::ProcessLog log{{std::make_shared<NullSink>()}};
  sources::AwNarzedziaJsonAdapter adapter(server.base_url(), {}, log);
  fmt::print("REST API: {} products in pages of 250, {:.1f} MiB of JSON in {} pages\n",
             options.products, static_cast<double>(api_bytes) / kMiB, api.pages.size());

  // The catalogue in the temporary folder, then (where there is one) in a
  // memory-backed folder: the difference is what the disk costs, the rest
  // is ours and SQLite's.
  std::vector<std::pair<std::string, fs::path>> places = {{"catalogue on disk:", dir}};
  if (fs::is_directory("/dev/shm")) {
    places.emplace_back("catalogue in /dev/shm:", fs::path("/dev/shm") / dir.filename());
  }
  for (const auto& [label, place] : places) {
    fs::create_directories(place);
    auto db = open_catalogue(place / "json.db", log);
    const auto wholesaler = add_wholesaler(*db, "aw_narzedzia_json");
    const auto start = Clock::now();
    auto products = adapter.fetch_products({.config = {{"token", "bench"}},
                                            .catalogue_db = db.get(),
                                            .wholesaler_id = wholesaler,
                                            .is_stopped = {}});
    const double elapsed = seconds_since(start);
    if (!products) throw std::runtime_error(products.error().message());
    fmt::print(
        "  full fetch + staging + read-back, {:<23} {:8.3f} s  {:7.0f} products/s "
        "(target at least 20000; {} returned)\n",
        label, elapsed, static_cast<double>(products->size()) / elapsed, products->size());
    db.reset();
    if (place != dir) fs::remove_all(place);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  fmt::print("  process peak {:.1f} MiB (fake pages included)\n",
             static_cast<double>(usage.ru_maxrss) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string_view mode = argc > 1 ? argv[1] : "all";
    if (mode == "write-feed" && argc == 5) {
      bench::write_feed(argv[2], std::strtoull(argv[3], nullptr, 10),
                        std::strtoull(argv[4], nullptr, 10));
      return 0;
    }
    if (mode == "serve-feed" && argc == 3) return serve_feed(argv[2]);
    if (mode == "bare-download" && argc == 3) return bare_download(argv[2]);
    if (mode == "bare-parse" && argc == 3) return bare_parse(argv[2]);
    if (mode == "adapter-fetch" && argc == 4) return adapter_fetch(argv[2], argv[3]);

    const Options options = parse_options(argc, argv);
    const fs::path dir =
        fs::temp_directory_path() / fmt::format("kestrova-sources-bench-{}", getpid());
    fs::create_directories(dir);
    if (options.mode == "xml" || options.mode == "all") run_xml(options, dir);
    if (options.mode == "json" || options.mode == "all") run_json(options, dir);
    fs::remove_all(dir);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sources_bench: %s\n", e.what());
    return 1;
  }
}
