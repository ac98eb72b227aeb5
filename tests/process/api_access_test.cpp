// Who may use the API of the running binary, and where a saved shop key may
// go: the access settings, a masked key sent to another shop address, and an
// integration pointing its platform elsewhere.

#include <signal.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "shops/prestashop/test_webservice.h"
#include "sources/testing/local_server.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;
using nlohmann::json;
using shops::prestashop::testing::FakeWebservice;

constexpr char kFeed[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<produkty>
  <produkt>
    <numer>A-1</numer>
    <indeks_katalogowy>SKU-A1</indeks_katalogowy>
    <nazwa>Młotek</nazwa>
    <kod_kreskowy>5901234123457</kod_kreskowy>
    <cena_tylko_netto>20</cena_tylko_netto>
    <stan_liczbowy>3</stan_liczbowy>
  </produkt>
</produkty>
)";

// The binary on a free loopback port with its files in `dir`; the client
// sends `token` as the bearer token when one is given.
struct Server {
  Server(const testing::TempDir& dir, std::map<std::string, std::string> env,
         const std::string& token = "")
      : port(testing::free_port()),
        process(KESTROVA_BINARY, {}, environment(dir, port, std::move(env)), dir.path()),
        api("127.0.0.1", port) {
    api.set_read_timeout(30s);
    if (!token.empty()) api.set_default_headers({{"Authorization", "Bearer " + token}});
    EXPECT_TRUE(process.wait_for_output("Starting server on", 30s)) << process.stdout_text();
    for (int attempt = 0; attempt < 100 && !api.Get("/api/health"); ++attempt) {
      std::this_thread::sleep_for(50ms);
    }
  }
  ~Server() {
    process.signal(SIGTERM);
    EXPECT_EQ(process.wait(30s), 0) << process.stderr_text();
  }

  static std::map<std::string, std::string> environment(const testing::TempDir& dir, int port,
                                                        std::map<std::string, std::string> env) {
    env["KESTROVA_DATABASE_PATH"] = (dir / "k.db").string();
    env["KESTROVA_FILE_LOGGER_FILENAME"] = (dir / "k.log").string();
    env["KESTROVA_SECRET_KEY_FILE"] = (dir / "secret.key").string();
    env["KESTROVA_SERVER_HOST"] = "127.0.0.1";
    env["KESTROVA_SERVER_PORT"] = std::to_string(port);
    return env;
  }

  json post(const std::string& path, const json& body, int want_status) {
    auto answer = api.Post(path, body.dump(), "application/json");
    EXPECT_TRUE(answer) << path;
    if (!answer) return {};
    EXPECT_EQ(answer->status, want_status) << path << " " << answer->body;
    return json::parse(answer->body, nullptr, false);
  }

  // Runs the integration and returns the run's final log line.
  json execute(int integration_id) {
    const std::string id = std::to_string(integration_id);
    const std::size_t lines_before = final_lines(id).size();
    post("/api/integrations/" + id + "/execute", json::object(), 202);
    for (int attempt = 0; attempt < 300; ++attempt) {
      std::this_thread::sleep_for(100ms);
      auto lines = final_lines(id);
      if (lines.size() > lines_before) return lines.front();
    }
    ADD_FAILURE() << process.stdout_text();
    return {};
  }

  // The integration's log lines whose level is not "info", newest first.
  std::vector<json> final_lines(const std::string& id) {
    std::vector<json> out;
    auto logs = api.Get("/api/logs?integration_id=" + id);
    if (!logs) return out;
    const json page = json::parse(logs->body, nullptr, false);
    if (!page.is_object() || !page.contains("data")) return out;
    for (const auto& line : page["data"]) {
      if (line["level"] != "info") out.push_back(line);
    }
    return out;
  }

  int port;
  testing::ChildProcess process;
  httplib::Client api;
};

TEST(ApiAccessTest, TokenAndAllowedOriginsComeFromTheSettings) {
  testing::TempDir dir;
  Server server(dir, {{"KESTROVA_API_TOKEN", "tok-1"},
                      {"KESTROVA_CORS_ALLOWED_ORIGINS", "https://console.example"}});
  httplib::Client bare("127.0.0.1", server.port);
  struct Case {
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {{}, 401},
      {{{"Authorization", "Bearer tok-2"}}, 401},
      {{{"Authorization", "Bearer tok-1"}}, 200},
      {{{"Authorization", "Bearer tok-1"}, {"Origin", "http://evil.example"}}, 403},
      {{{"Authorization", "Bearer tok-1"}, {"Origin", "https://console.example"}}, 200},
      {{{"Authorization", "Bearer tok-1"},
        {"Origin", "http://127.0.0.1:" + std::to_string(server.port)}},
       200},
  };
  for (const auto& c : cases) {
    auto answer = bare.Get("/api/platforms", c.headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
  }
  auto probe = bare.Get("/api/health");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 200);
}

TEST(ApiAccessTest, ASavedShopKeyOnlyEverReachesItsOwnShop) {
  testing::TempDir dir;
  sources::testing::LocalServer feed([](httplib::Server& server) {
    server.Get("/feed.xml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kFeed, "application/xml");
    });
  });
  FakeWebservice shop;
  FakeWebservice elsewhere("elsewhere-key");
  Server server(dir, {});

  const json wholesaler = server.post("/api/wholesalers/create",
                                      {{"name", "AW"},
                                       {"type", "aw_narzedzia_xml"},
                                       {"config", {{"feedUrl", feed.url("/feed.xml")}}}},
                                      201);
  const json platform =
      server.post("/api/platforms/create",
                  {{"name", "Sklep"}, {"type", "prestashop"}, {"config", shop.settings()}}, 201);
  const std::string platform_path = "/api/platforms/" + platform["id"].dump();

  // The shown key sent back for another address keeps nothing.
  const json moved =
      server.post(platform_path + "/update",
                  {{"name", "Sklep"},
                   {"type", "prestashop"},
                   {"config", {{"baseUrl", elsewhere.base_url() + "/"}, {"apiKey", "********"}}}},
                  400);
  EXPECT_EQ(moved,
            json({{"code", "VALIDATION_ERROR"},
                  {"message", "Credential apiKey must be entered again because baseUrl changed"}}));

  // An integration that points the platform elsewhere without a key of its
  // own fails before asking anyone anything.
  const json borrowing = server.post("/api/integrations/create",
                                     {{"name", "borrowing"},
                                      {"wholesalerId", wholesaler["id"]},
                                      {"platformId", platform["id"]},
                                      {"config", {{"baseUrl", elsewhere.base_url() + "/"}}}},
                                     201);
  const json refused = server.execute(borrowing["id"]);
  EXPECT_EQ(refused["level"], "error") << refused.dump();
  EXPECT_EQ(refused["message"],
            "Integration config points the platform at another address without its own credential");
  EXPECT_THAT(elsewhere.request_lines(), IsEmpty());
  EXPECT_THAT(shop.request_lines(), IsEmpty());

  // With its own key the integration may use the other shop; the platform's
  // key still goes nowhere but its own shop.
  const json owning = server.post("/api/integrations/create",
                                  {{"name", "owning"},
                                   {"wholesalerId", wholesaler["id"]},
                                   {"platformId", platform["id"]},
                                   {"config", elsewhere.settings()}},
                                  201);
  EXPECT_EQ(server.execute(owning["id"])["level"], "success");
  EXPECT_THAT(elsewhere.request_lines(), Not(IsEmpty()));
  const std::string shop_key = shop.settings()["apiKey"];
  for (const auto& request : elsewhere.requests()) {
    // Basic authentication with the platform's key as the user name.
    EXPECT_NE(request.header("Authorization"), "Basic V1NLRVktN2YzYTljOg==");
  }
  EXPECT_THAT(shop.request_lines(), IsEmpty());
  EXPECT_THAT(server.process.stdout_text(), Not(HasSubstr(shop_key)));
}

}  // namespace
}  // namespace kestrova
