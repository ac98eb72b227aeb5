// A whole integration run through the API of the running binary: an XML feed
// source on 127.0.0.1 to a PrestaShop webservice on 127.0.0.1.

#include <signal.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "shops/prestashop/test_webservice.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kFeed[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<produkty>
  <produkt>
    <numer>A-1</numer>
    <indeks_katalogowy>SKU-A1</indeks_katalogowy>
    <nazwa>Wiertarka &amp; wkrętarka</nazwa>
    <kod_kreskowy>5901234123457</kod_kreskowy>
    <cena_tylko_netto>100,00</cena_tylko_netto>
    <stan_liczbowy>5</stan_liczbowy>
  </produkt>
  <produkt>
    <numer>A-2</numer>
    <indeks_katalogowy>SKU-A2</indeks_katalogowy>
    <nazwa>Młotek</nazwa>
    <kod_kreskowy>5901234123464</kod_kreskowy>
    <cena_tylko_netto>20</cena_tylko_netto>
    <stan_liczbowy>0</stan_liczbowy>
  </produkt>
</produkty>
)";

class FeedServer {
 public:
  FeedServer() {
    server_.Get("/feed.xml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kFeed, "application/xml");
    });
    // Answers on a kept-alive connection must not wait for delayed acks.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FeedServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/feed.xml"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

json post(httplib::Client& client, const std::string& path, const json& body, int want_status) {
  auto answer = client.Post(path, body.dump(), "application/json");
  EXPECT_TRUE(answer) << path;
  if (!answer) return {};
  EXPECT_EQ(answer->status, want_status) << path << " " << answer->body;
  return json::parse(answer->body, nullptr, false);
}

TEST(IntegrationRunTest, FeedToPrestaShopThroughTheApi) {
  testing::TempDir dir;
  FeedServer feed;
  shops::prestashop::testing::FakeWebservice shop;
  shop.set_warehouses({4, 2});

  const int port = testing::free_port();
  testing::ChildProcess server(KESTROVA_BINARY, {},
                               {{"KESTROVA_DATABASE_PATH", (dir / "k.db").string()},
                                {"KESTROVA_FILE_LOGGER_FILENAME", (dir / "k.log").string()},
                                {"KESTROVA_SECRET_KEY_FILE", (dir / "secret.key").string()},
                                {"KESTROVA_SERVER_HOST", "127.0.0.1"},
                                {"KESTROVA_SERVER_PORT", std::to_string(port)}},
                               dir.path());
  ASSERT_TRUE(server.wait_for_output("Starting server on", 30s)) << server.stdout_text();

  httplib::Client api("127.0.0.1", port);
  api.set_read_timeout(30s);
  for (int attempt = 0; attempt < 100 && !api.Get("/api/health"); ++attempt) {
    std::this_thread::sleep_for(50ms);
  }

  const json wholesaler =
      post(api, "/api/wholesalers/create",
           {{"name", "AW"}, {"type", "aw_narzedzia_xml"}, {"config", {{"feedUrl", feed.url()}}}},
           201);
  const json platform = post(api, "/api/platforms/create",
                             {{"name", "Sklep"}, {"type", "prestashop"}, {"config", shop.settings()}},
                             201);
  // The key is stored sealed and never shown back.
  EXPECT_EQ(platform["config"]["apiKey"], "********");
  const json integration = post(api, "/api/integrations/create",
                                {{"name", "AW → Sklep"},
                                 {"wholesalerId", wholesaler["id"]},
                                 {"platformId", platform["id"]},
                                 {"isEnabled", true}},
                                201);
  const std::string id = std::to_string(integration["id"].get<int>());
  const json started = post(api, "/api/integrations/" + id + "/execute", json::object(), 202);
  EXPECT_EQ(started["message"], "Integration execution started");

  // The run ends with its one line whose level is not "info".
  json final_line;
  for (int attempt = 0; attempt < 300 && final_line.is_null(); ++attempt) {
    std::this_thread::sleep_for(100ms);
    auto logs = api.Get("/api/logs?integration_id=" + id);
    if (!logs) continue;
    const json page = json::parse(logs->body, nullptr, false);
    if (!page.is_object() || !page.contains("data")) continue;
    for (const auto& line : page["data"]) {
      if (line["level"] != "info") final_line = line;
    }
  }
  ASSERT_FALSE(final_line.is_null()) << server.stdout_text();
  EXPECT_EQ(final_line["level"], "success") << final_line.dump();
  EXPECT_EQ(final_line["message"], "[Sklep] Sync completed: 2 created, 0 updated, 0 mapped");

  const auto lines = shop.request_lines();
  EXPECT_THAT(lines, Contains("POST /api/products"));
  EXPECT_THAT(lines, Contains("POST /api/stock_movements"));
  auto after = api.Get("/api/integrations/" + id);
  ASSERT_TRUE(after);
  EXPECT_EQ(json::parse(after->body)["status"], "idle");

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(30s), 0) << server.stderr_text();
  const std::string key = shop.settings()["apiKey"];
  EXPECT_THAT(testing::read_file(dir / "k.db"), ::testing::Not(HasSubstr(key)));
}

}  // namespace
}  // namespace kestrova
