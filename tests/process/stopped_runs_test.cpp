// Stop requests through the API of the running binary: a stop ends a run
// whose feed never answers, and a run stopped during the shop sync ends as a
// stopped run rather than a successful one.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "catalogue/db.h"
#include "running_server.h"
#include "shops/prestashop/testing/fake_webservice.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::create_run;
using testing::post;
using testing::RunningServer;
using testing::RunRows;

// A feed server that holds every request unanswered until it goes away, and
// tells when the first one has arrived.
class SilentFeed {
 public:
  SilentFeed() {
    server_.route("GET", "/feed.xml",
                  [this](const httplib::Request&, httplib::Response&) { server_.hold(); });
  }

  std::string url() const { return server_.url("/feed.xml"); }
  bool wait_until_asked(std::chrono::seconds limit) {
    return server_.wait_for(
        [](const std::vector<testing::RecordedRequest>& requests) { return !requests.empty(); },
        limit);
  }

 private:
  testing::FakeHttpServer server_;
};

std::string feed_of(int products) {
  std::string feed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<produkty>\n";
  for (int i = 1; i <= products; ++i) {
    feed += fmt::format(
        "<produkt><numer>P-{0}</numer><indeks_katalogowy>SKU-{0}</indeks_katalogowy>"
        "<nazwa>Produkt {0}</nazwa><kod_kreskowy>59000000{0:05}</kod_kreskowy>"
        "<cena_tylko_netto>10</cena_tylko_netto><stan_liczbowy>1</stan_liczbowy></produkt>\n",
        i);
  }
  return feed + "</produkty>\n";
}

json integration_row(httplib::Client& api, const json& id) {
  auto answer = api.Get("/api/integrations/" + id.dump());
  if (!answer) return {};
  return json::parse(answer->body, nullptr, false);
}

TEST(StoppedRunsTest, AStopEndsARunWhoseFeedNeverAnswersWithinTwoSeconds) {
  testing::TempDir dir;
  SilentFeed feed;
  shops::prestashop::testing::FakeWebservice shop;
  RunningServer server(dir);
  const RunRows run = create_run(server.api, feed.url(), shop.settings());
  const std::string id = run.integration["id"].dump();

  server.start_run(run.integration["id"]);
  ASSERT_TRUE(feed.wait_until_asked(30s));
  const auto stop_sent = std::chrono::steady_clock::now();
  const json stopped = post(server.api, "/api/integrations/" + id + "/stop", json::object(), 200);
  EXPECT_EQ(stopped["message"], "Stop signal sent to integration");
  const json final_line = server.final_line(run.integration["id"]);
  const auto took = std::chrono::steady_clock::now() - stop_sent;

  EXPECT_EQ(final_line["level"], "warn") << final_line.dump();
  EXPECT_EQ(final_line["message"], "Integration execution cancelled");
  EXPECT_EQ(final_line["error"], json::object());
  EXPECT_LT(took, 2s);
  EXPECT_EQ(integration_row(server.api, run.integration["id"])["status"], "idle");
  EXPECT_TRUE(shop.requests().empty());
  server.stop();
}

TEST(StoppedRunsTest, AStopDuringTheShopSyncEndsAsAStoppedRunWithItsCounts) {
  testing::TempDir dir;
  testing::FakeHttpServer feed;
  feed.route("GET", "/feed.xml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(feed_of(30), "application/xml");
  });
  shops::prestashop::testing::FakeWebservice shop;
  RunningServer server(dir);
  json shop_settings = shop.settings();
  shop_settings["chunkSize"] = 5;
  const RunRows run = create_run(server.api, feed.url("/feed.xml"), shop_settings);
  const std::string id = run.integration["id"].dump();

  // The stop arrives while the shop creates its first product; the shop
  // finishes that chunk of five and then stops.
  httplib::Client stopper("127.0.0.1", server.port);
  std::once_flag stop_once;
  shop.set_interceptor([&](const shops::prestashop::testing::Received& request)
                           -> std::optional<shops::prestashop::testing::Canned> {
    if (request.line() == "POST /api/products") {
      std::call_once(stop_once, [&] {
        auto answer = stopper.Post("/api/integrations/" + id + "/stop", "{}", "application/json");
        EXPECT_TRUE(answer && answer->status == 200);
      });
    }
    return std::nullopt;
  });

  const json final_line = server.execute(run.integration["id"]);
  EXPECT_EQ(final_line["level"], "warn") << final_line.dump();
  EXPECT_EQ(final_line["message"], "Integration execution cancelled");
  EXPECT_EQ(final_line["error"],
            json::parse(R"({"created":5,"errors":[],"failed":0,"mapped":0,"updated":0})"));
  int created = 0;
  for (const auto& line : shop.request_lines()) created += line == "POST /api/products";
  EXPECT_EQ(created, 5);
  EXPECT_EQ(integration_row(server.api, run.integration["id"])["run_count"], 1);
  server.stop();

  common::ProcessLog quiet(std::vector<std::shared_ptr<common::LogSink>>{});
  auto db = catalogue::Db::open((dir / "k.db").string(), quiet);
  ASSERT_TRUE(db);
  const auto synced = (*db)->run([&](catalogue::Conn& conn) {
    return conn.query_value<std::optional<std::string>>(
        "SELECT last_successful_sync_at FROM integrations WHERE id = " + id);
  });
  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ(*synced, std::nullopt) << "a stopped run is not a successful sync";
}

}  // namespace
}  // namespace kestrova
