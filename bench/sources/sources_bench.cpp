// Wholesaler source benchmarks on generated data served from 127.0.0.1. Each
// figure is the median of several runs, shown beside its baseline measured
// in the same runs.
//
//   sources_bench xml        [--products N] [--description-bytes N] [--runs N]
//   sources_bench xml-memory [--products N] [--description-bytes N] [--runs N]
//   sources_bench json       [--products N] [--runs N]
//   sources_bench all        (the three with their defaults)
//
// xml: a 100,000-product feed written to a file and served from memory by a
// child process, plain and gzip-compressed. Per run, each in a child process
// of its own: the bare download of the same bytes, a bare streaming parse of
// them (expat reporting every element and text to handlers that do nothing)
// and the adapter's fetch_products with staging, from the call to the
// staged, returned products, with its peak resident size above the size it
// had just before the call.
// xml-memory: a 1,000,000-product feed generated while it is sent, plain and
// gzip-compressed, so that the server never holds it; the fetch's time and
// peak above idle.
// json: a fake API in this process answers pre-built pages of 250 products,
// prices and inventories; per run the bare download of every page, then one
// full fetch with staging and read-back, with the catalogue on disk and in
// /dev/shm.
//
// Steps for profiling one part by hand:
//   sources_bench write-feed FILE PRODUCTS DESCRIPTION_BYTES
//   sources_bench serve-file FILE [gzip]        (prints the port, serves until killed)
//   sources_bench serve-generated PRODUCTS DESCRIPTION_BYTES [gzip]
//   sources_bench adapter-fetch URL DB_FILE

#include <expat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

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
constexpr std::size_t kFeedLimit = std::size_t{8} << 30;
constexpr std::size_t kPiece = 64 * 1024;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

// Keeps no lines: a benchmark should not measure the terminal.
class NullSink : public common::LogSink {
 public:
  void write_line(std::string_view) override {}
};

struct Options {
  std::string mode = "all";
  std::optional<std::size_t> products;
  std::size_t description_bytes = 800;
  std::size_t runs = 5;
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
    } else if (flag == "--runs") {
      options.runs = std::max<std::size_t>(value, 1);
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

// The value of a "Vm...:" line of /proc/self/status, in kB.
long status_kb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// gzip of what is handed to it, piece by piece.
class Gzipper {
 public:
  Gzipper() {
    if (deflateInit2(&stream_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2 failed");
    }
  }
  ~Gzipper() { deflateEnd(&stream_); }
  Gzipper(const Gzipper&) = delete;
  Gzipper& operator=(const Gzipper&) = delete;

  std::string add(std::string_view text, bool last) {
    std::string out;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream_.avail_in = static_cast<uInt>(text.size());
    char buffer[kPiece];
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(buffer);
      stream_.avail_out = sizeof buffer;
      deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - stream_.avail_out);
    } while (stream_.avail_out == 0);
    return out;
  }

 private:
  z_stream stream_{};
};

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

// ---- child steps; each prints one line of numbers ----

// Prints the port, then serves on the server's own threads until the parent
// ends this process.
[[noreturn]] void serve(kestrova::testing::FakeHttpServer& server) {
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  for (;;) pause();
}

int serve_file(const fs::path& file, bool gzipped) {
  std::string feed = read_whole(file);
  if (gzipped) feed = Gzipper().add(feed, true);
  kestrova::testing::FakeHttpServer server;
  server.set_recording(false);
  server.route("GET", "/feed.xml", [&](const httplib::Request&, httplib::Response& res) {
    // An octet-stream type keeps the server from compressing on its own.
    if (gzipped) res.set_header("Content-Encoding", "gzip");
    res.set_content(feed, "application/octet-stream");
  });
  serve(server);
}

int serve_generated(std::size_t products, std::size_t description_bytes, bool gzipped) {
  kestrova::testing::FakeHttpServer server;
  server.set_recording(false);
  server.route("GET", "/feed.xml", [=](const httplib::Request&, httplib::Response& res) {
    if (gzipped) res.set_header("Content-Encoding", "gzip");
    auto next = std::make_shared<std::size_t>(0);  // products sent so far
    auto gzip = gzipped ? std::make_shared<Gzipper>() : nullptr;
    res.set_chunked_content_provider(
        "application/octet-stream", [=](std::size_t, httplib::DataSink& sink) {
          std::string piece = *next == 0 ? bench::feed_start() : "";
          while (piece.size() < kPiece && *next < products) {
            piece += bench::feed_product(++*next, description_bytes);
          }
          const bool last = *next == products;
          if (last) piece += bench::feed_end();
          if (gzip) piece = gzip->add(piece, last);
          if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
          if (last) sink.done();
          return true;
        });
  });
  serve(server);
}

int bare_download(const std::string& url) {
  const common::HttpClient client(
      {.max_body_size = kFeedLimit, .accept_encoding = "gzip, deflate"});
  std::size_t bytes = 0;
  const common::BodyReceiver count{.on_piece = [&](std::string_view piece) -> Status {
    bytes += piece.size();
    return {};
  }};
  const auto start = Clock::now();
  auto response = client.stream({.url = url}, count);
  const double elapsed = seconds_since(start);
  if (!response || response->status != 200) return 1;
  std::printf("%.6f %zu\n", elapsed, bytes);
  return 0;
}

int bare_parse(const fs::path& file) {
  const std::string body = read_whole(file);
  // Handlers that do nothing: expat reports every element and text, as a
  // streaming parse that reads anything must have it do.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetElementHandler(
      parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
  XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
  const auto start = Clock::now();
  bool ok = true;
  for (std::size_t at = 0; ok && at < body.size(); at += kPiece) {
    const std::size_t size = std::min(kPiece, body.size() - at);
    ok = XML_Parse(parser, body.data() + at, static_cast<int>(size), XML_FALSE) == XML_STATUS_OK;
  }
  ok = ok && XML_Parse(parser, nullptr, 0, XML_TRUE) == XML_STATUS_OK;
  const double elapsed = seconds_since(start);
  XML_ParserFree(parser);
  if (!ok) return 1;
  std::printf("%.6f\n", elapsed);
  return 0;
}

int adapter_fetch(const std::string& url, const fs::path& db_file) {
  common::ProcessLog log{{std::make_shared<NullSink>()}};
  auto db = open_catalogue(db_file, log);
  const auto wholesaler = add_wholesaler(*db, "aw_narzedzia_xml");
  sources::AwNarzedziaXmlAdapter adapter({}, kFeedLimit, log);
  // Idle is the process as it stands now; its peak is counted from here.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long idle_kb = status_kb("VmRSS:");
  const auto start = Clock::now();
  auto products = adapter.fetch_products({.config = {{"feedUrl", url}},
                                          .catalogue_db = db.get(),
                                          .wholesaler_id = wholesaler,
                                          .is_stopped = {}});
  const double elapsed = seconds_since(start);
  const long peak_kb = status_kb("VmHWM:");
  if (!products) {
    std::fprintf(stderr, "%s\n", products.error().message().c_str());
    return 1;
  }
  const bool staged = !products->empty() && products->back().db_product_id > 0;
  std::printf("%.6f %zu %d %ld\n", elapsed, products->size(), staged ? 1 : 0, peak_kb - idle_kb);
  return 0;
}

// ---- running the steps as child processes ----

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

std::vector<double> run_child(const std::vector<std::string>& args) {
  int out_fd = -1;
  const pid_t pid = spawn_self(args, out_fd);
  const std::string output = read_all(out_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("step failed: " + args.front());
  }
  std::vector<double> numbers;
  std::size_t at = 0;
  while (at < output.size()) {
    char* end = nullptr;
    const double value = std::strtod(output.c_str() + at, &end);
    if (end == output.c_str() + at) break;
    numbers.push_back(value);
    at = static_cast<std::size_t>(end - output.c_str());
  }
  return numbers;
}

// A feed server in a child process, until the object goes away.
class FeedServerProcess {
 public:
  explicit FeedServerProcess(const std::vector<std::string>& args) {
    pid_ = spawn_self(args, out_fd_);
    std::string port;
    char c = 0;
    while (read(out_fd_, &c, 1) == 1 && c != '\n') port += c;
    url_ = fmt::format("http://127.0.0.1:{}/feed.xml", port);
  }
  ~FeedServerProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(out_fd_);
  }
  FeedServerProcess(const FeedServerProcess&) = delete;
  FeedServerProcess& operator=(const FeedServerProcess&) = delete;
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string url_;
};

struct FetchRuns {
  std::vector<double> seconds, peak_mib;
  std::size_t products = 0;
  bool staged = true;
};

FetchRuns fetch_runs(const std::string& url, const fs::path& dir, std::size_t runs) {
  FetchRuns out;
  for (std::size_t run = 0; run < runs; ++run) {
    const fs::path db = dir / "bench.db";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    const auto numbers = run_child({"adapter-fetch", url, db.string()});
    out.seconds.push_back(numbers.at(0));
    out.products = static_cast<std::size_t>(numbers.at(1));
    out.staged = out.staged && numbers.at(2) == 1;
    out.peak_mib.push_back(numbers.at(3) / 1024.0);
  }
  return out;
}

void print_fetch(std::string_view label, const FetchRuns& fetch, double feed_mib) {
  const double seconds = median(fetch.seconds);
  const double peak = median(fetch.peak_mib);
  fmt::print(
      "  {:<34} {:7.3f} s  {:7.0f} products/s  peak above idle {:7.1f} MiB = {:.2f} x feed "
      "({} products, staged: {})\n",
      label, seconds, static_cast<double>(fetch.products) / seconds, peak, peak / feed_mib,
      fetch.products, fetch.staged ? "yes" : "no");
}

void run_xml(const Options& options, const fs::path& dir) {
  const std::size_t products = options.products.value_or(100000);
  const fs::path feed = dir / "feed.xml";
  const std::size_t feed_bytes = bench::write_feed(feed, products, options.description_bytes);
  const double feed_mib = static_cast<double>(feed_bytes) / kMiB;
  fmt::print("XML feed: {} products, {:.1f} MiB ({} description bytes each), median of {} runs\n",
             products, feed_mib, options.description_bytes, options.runs);

  FetchRuns plain;
  std::vector<double> download_s, parse_s;
  {
    FeedServerProcess server({"serve-file", feed.string()});
    for (std::size_t run = 0; run < options.runs; ++run) {
      download_s.push_back(run_child({"bare-download", server.url()}).at(0));
      parse_s.push_back(run_child({"bare-parse", feed.string()}).at(0));
      const FetchRuns one = fetch_runs(server.url(), dir, 1);
      plain.seconds.push_back(one.seconds.at(0));
      plain.peak_mib.push_back(one.peak_mib.at(0));
      plain.products = one.products;
      plain.staged = plain.staged && one.staged;
    }
  }
  const double download = median(download_s);
  const double parse = median(parse_s);
  fmt::print("  bare download                      {:7.3f} s\n", download);
  fmt::print("  bare streaming parse (expat)       {:7.3f} s\n", parse);
  print_fetch("fetch_products + staging, plain", plain, feed_mib);
  fmt::print("  fetch / (download + parse)         {:7.2f}       (target at most 2)\n",
             median(plain.seconds) / (download + parse));

  FeedServerProcess gzipped({"serve-file", feed.string(), "gzip"});
  print_fetch("fetch_products + staging, gzip", fetch_runs(gzipped.url(), dir, options.runs),
              feed_mib);
  fmt::print("  targets: at least 50000 products/s; peak above idle at most 1 x feed\n");
}

void run_xml_memory(const Options& options, const fs::path& dir) {
  const std::size_t products = options.products.value_or(1000000);
  std::size_t feed_bytes = bench::feed_start().size() + bench::feed_end().size();
  for (std::size_t i = 1; i <= products; ++i) {
    feed_bytes += bench::feed_product(i, options.description_bytes).size();
  }
  const double feed_mib = static_cast<double>(feed_bytes) / kMiB;
  fmt::print("XML feed generated while sent: {} products, {:.1f} MiB, median of {} runs\n",
             products, feed_mib, options.runs);
  const std::string count = std::to_string(products);
  const std::string description = std::to_string(options.description_bytes);
  for (const bool gzipped : {false, true}) {
    std::vector<std::string> args = {"serve-generated", count, description};
    if (gzipped) args.emplace_back("gzip");
    FeedServerProcess server(args);
    print_fetch(gzipped ? "fetch_products + staging, gzip" : "fetch_products + staging, plain",
                fetch_runs(server.url(), dir, options.runs), feed_mib);
  }
  fmt::print("  target: peak above idle at most 1 x feed\n");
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
  const std::size_t products = options.products.value_or(100000);
  const PreparedApi api = prepare_pages(products);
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
  const std::string base = server.base_url();

  common::ProcessLog log{{std::make_shared<NullSink>()}};
  sources::AwNarzedziaJsonAdapter adapter(base, {}, log);
  fmt::print(
      "REST API: {} products in pages of 250, {:.1f} MiB of JSON in {} pages, median of {} "
      "runs\n",
      products, static_cast<double>(api_bytes) / kMiB, api.pages.size(), options.runs);

  // The catalogue in the temporary folder, then (where there is one) in a
  // memory-backed folder: the difference is what the disk costs, the rest
  // is ours and SQLite's.
  std::vector<std::pair<std::string, fs::path>> places = {{"on disk", dir}};
  if (fs::is_directory("/dev/shm")) {
    places.emplace_back("in /dev/shm", fs::path("/dev/shm") / dir.filename());
  }
  std::map<std::string, std::vector<double>> seconds;
  std::vector<double> download_s;
  const common::HttpClient client;
  for (std::size_t run = 0; run < options.runs; ++run) {
    const auto start = Clock::now();
    for (const auto& [key, body] : api.pages) {
      auto page = client.send(
          {.url = fmt::format("{}/v2/{}?page={}&limit=250", base, key.first, key.second)});
      if (!page || page->status != 200) throw std::runtime_error("bare download failed");
    }
    download_s.push_back(seconds_since(start));
    for (const auto& [label, place] : places) {
      fs::create_directories(place);
      for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove((place / "json.db").string() + suffix);
      auto db = open_catalogue(place / "json.db", log);
      const auto wholesaler = add_wholesaler(*db, "aw_narzedzia_json");
      const auto fetch_start = Clock::now();
      auto fetched = adapter.fetch_products({.config = {{"token", "bench"}},
                                             .catalogue_db = db.get(),
                                             .wholesaler_id = wholesaler,
                                             .is_stopped = {}});
      seconds[label].push_back(seconds_since(fetch_start));
      if (!fetched || fetched->size() != products) {
        throw std::runtime_error(fetched ? "products missing" : fetched.error().message());
      }
    }
  }
  fmt::print("  bare download of every page        {:7.3f} s\n", median(download_s));
  for (const auto& [label, place] : places) {
    const double s = median(seconds[label]);
    fmt::print(
        "  full fetch + staging + read-back, catalogue {:<12} {:7.3f} s  {:7.0f} products/s\n",
        label, s, static_cast<double>(products) / s);
    if (place != dir) fs::remove_all(place);
  }
  fmt::print("  target: at least 20000 products/s with the catalogue on disk\n");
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
    if (mode == "serve-file" && (argc == 3 || argc == 4)) return serve_file(argv[2], argc == 4);
    if (mode == "serve-generated" && (argc == 4 || argc == 5)) {
      return serve_generated(std::strtoull(argv[2], nullptr, 10),
                             std::strtoull(argv[3], nullptr, 10), argc == 5);
    }
    if (mode == "bare-download" && argc == 3) return bare_download(argv[2]);
    if (mode == "bare-parse" && argc == 3) return bare_parse(argv[2]);
    if (mode == "adapter-fetch" && argc == 4) return adapter_fetch(argv[2], argv[3]);

    const Options options = parse_options(argc, argv);
    const fs::path dir =
        fs::temp_directory_path() / fmt::format("kestrova-sources-bench-{}", getpid());
    fs::create_directories(dir);
    fmt::print("load average at start: {}\n", load_average());
    if (options.mode == "xml" || options.mode == "all") run_xml(options, dir);
    if (options.mode == "xml-memory" || options.mode == "all") {
      Options memory = options;
      if (options.mode == "all") memory.runs = 3;
      run_xml_memory(memory, dir);
    }
    if (options.mode == "json" || options.mode == "all") run_json(options, dir);
    fmt::print("load average at end: {}\n", load_average());
    fs::remove_all(dir);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sources_bench: %s\n", e.what());
    return 1;
  }
}
