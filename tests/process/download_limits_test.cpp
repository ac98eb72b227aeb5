// Feed downloads of the running binary from a feed server on 127.0.0.1 that
// makes what it sends as it sends it: a decompression bomb and a feed larger
// than MAX_DOWNLOAD_SIZE fail their runs, and each raises the process's peak
// memory by little more than the body it refused.

#include <sys/types.h>

#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "running_server.h"
#include "shops/prestashop/testing/fake_webservice.h"
#include "support/fake_http_server.h"
#include "support/gzip_stream.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using nlohmann::json;
using ::testing::EndsWith;
using testing::post;
using testing::RunningServer;

// Refusals come at 100 MB for the bomb and at this limit for the plain feed.
// A run may raise the process's peak resident size by the refused body and
// little more; measured as growth, because the sanitizer build of the test
// run starts at about 120 MB on its own and keeps freed memory for a while.
// A body grown by doubling, briefly held twice, does not stay under it. The
// feed is staged while it is read, and the sanitizer would hold up to 256 MB
// of the catalogue's freed statement memory on top; the server is started
// with a smaller hold, so that what is measured is the program's own.
constexpr int kDownloadLimitMb = 110;
constexpr long kPeakGrowthLimitKb = 200 * 1024;

// The highest resident size the process has had (VmHWM), in kB; 0 when it
// cannot be read.
long peak_resident_kb(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// Bodies made piece by piece while they are sent, so the fake itself never
// holds them. An octet-stream type keeps the server from compressing them.
class StreamingFeeds {
 public:
  StreamingFeeds() {
    // gzip of a feed's start and 4 GB of spaces: about 4 MB on the wire.
    // The feed is read as it arrives, so the spaces keep it well-formed
    // until the ratio limit ends the download.
    server_.route("GET", "/bomb.xml", [](const httplib::Request&, httplib::Response& res) {
      auto run = std::make_shared<testing::GzipRun>(
          std::size_t{4} << 30, ' ', "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<produkty>");
      res.set_header("Content-Encoding", "gzip");
      res.set_chunked_content_provider("application/octet-stream",
                                       [run](std::size_t, httplib::DataSink& sink) {
                                         const auto piece = run->next();
                                         if (!piece) {
                                           sink.done();
                                           return true;
                                         }
                                         return sink.write(piece->data(), piece->size());
                                       });
    });
    // A well-formed start and then 2 GB of products, uncompressed.
    server_.route("GET", "/huge.xml", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            constexpr std::size_t kTotal = std::size_t{2} << 30;
            std::string piece =
                offset == 0 ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<produkty>\n" : "";
            while (piece.size() < 64 * 1024) {
              piece +=
                  "<produkt><numer>1</numer><indeks_katalogowy>S</indeks_katalogowy>"
                  "<nazwa>N</nazwa></produkt>\n";
            }
            if (!sink.write(piece.data(), piece.size())) return false;
            if (offset + piece.size() >= kTotal) sink.done();
            return true;
          });
    });
  }

  std::string url(std::string_view path) const { return server_.url(path); }

 private:
  testing::FakeHttpServer server_;
};

TEST(DownloadLimitsTest, ABombAndAnOversizedFeedFailTheirRunsHoldingLittleMoreThanTheRefusedBody) {
  testing::TempDir dir;
  StreamingFeeds feeds;
  shops::prestashop::testing::FakeWebservice shop;
  RunningServer server(dir, {{"KESTROVA_MAX_DOWNLOAD_SIZE", std::to_string(kDownloadLimitMb)},
                             {"ASAN_OPTIONS", "quarantine_size_mb=16"}});
  const json platform =
      post(server.api, "/api/platforms/create",
           {{"name", "Sklep"}, {"type", "prestashop"}, {"config", shop.settings()}}, 201);

  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {"/bomb.xml", "response body decodes to over 100 times its transferred size"},
      {"/huge.xml", fmt::format("response body larger than {} MB", kDownloadLimitMb)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const long peak_before_kb = peak_resident_kb(server.process.pid());
    ASSERT_GT(peak_before_kb, 0);
    const std::string url = feeds.url(c.path);
    const json wholesaler = post(
        server.api, "/api/wholesalers/create",
        {{"name", "AW " + c.path}, {"type", "aw_narzedzia_xml"}, {"config", {{"feedUrl", url}}}},
        201);
    const json integration = post(server.api, "/api/integrations/create",
                                  {{"name", "Run " + c.path},
                                   {"wholesalerId", wholesaler["id"]},
                                   {"platformId", platform["id"]}},
                                  201);
    const json final_line = server.execute(integration["id"]);
    EXPECT_EQ(final_line["level"], "error") << final_line.dump();
    EXPECT_EQ(final_line["message"], "Failed to fetch products from wholesaler");
    EXPECT_EQ(final_line["error"]["error"],
              fmt::format("failed to fetch XML feed: Get \"{}\": {}", url, c.reason));
    const long added_kb = peak_resident_kb(server.process.pid()) - peak_before_kb;
    EXPECT_LT(added_kb, kPeakGrowthLimitKb) << "the run added " << added_kb / 1024 << " MB";
  }
  EXPECT_TRUE(shop.requests().empty());
  server.stop();
}

}  // namespace
}  // namespace kestrova
