// Who may use the API of the running binary, and where a saved shop key may
// go: the access settings, a masked key sent to another shop address, and an
// integration pointing its platform elsewhere.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "running_server.h"
#include "shops/prestashop/testing/fake_webservice.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;
using nlohmann::json;
using shops::prestashop::testing::FakeWebservice;
using testing::post;
using testing::RunningServer;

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

TEST(ApiAccessTest, TokenAndAllowedOriginsComeFromTheSettings) {
  testing::TempDir dir;
  RunningServer server(dir, {{"KESTROVA_API_TOKEN", "tok-1"},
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
  server.stop();
}

TEST(ApiAccessTest, ASavedShopKeyOnlyEverReachesItsOwnShop) {
  testing::TempDir dir;
  testing::FakeHttpServer feed;
  feed.route("GET", "/feed.xml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kFeed, "application/xml");
  });
  FakeWebservice shop;
  FakeWebservice elsewhere("elsewhere-key");
  RunningServer server(dir);

  const json wholesaler = post(server.api, "/api/wholesalers/create",
                               {{"name", "AW"},
                                {"type", "aw_narzedzia_xml"},
                                {"config", {{"feedUrl", feed.url("/feed.xml")}}}},
                               201);
  const json platform =
      post(server.api, "/api/platforms/create",
           {{"name", "Sklep"}, {"type", "prestashop"}, {"config", shop.settings()}}, 201);
  const std::string platform_path = "/api/platforms/" + platform["id"].dump();

  // The shown key sent back for another address keeps nothing.
  const json moved =
      post(server.api, platform_path + "/update",
           {{"name", "Sklep"},
            {"type", "prestashop"},
            {"config", {{"baseUrl", elsewhere.base_url() + "/"}, {"apiKey", "********"}}}},
           400);
  EXPECT_EQ(moved,
            json({{"code", "VALIDATION_ERROR"},
                  {"message", "Credential apiKey must be entered again because baseUrl changed"}}));

  // An integration that points the platform elsewhere without a key of its
  // own fails before asking anyone anything.
  const json borrowing = post(server.api, "/api/integrations/create",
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
  const json owning = post(server.api, "/api/integrations/create",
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
  server.stop();
}

}  // namespace
}  // namespace kestrova
