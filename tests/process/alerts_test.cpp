// Alerts from the running binary: a run that fails reaches the owner's
// webhook, and so does the first run that succeeds after it.

#include <atomic>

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

using ::testing::StartsWith;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::post;
using testing::RunningServer;

constexpr char kFeed[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<produkty>
  <produkt>
    <numer>A-1</numer>
    <indeks_katalogowy>SKU-A1</indeks_katalogowy>
    <nazwa>Młotek</nazwa>
    <kod_kreskowy>5901234123464</kod_kreskowy>
    <cena_tylko_netto>20</cena_tylko_netto>
    <stan_liczbowy>3</stan_liczbowy>
  </produkt>
</produkty>
)";

TEST(AlertsTest, AFailedRunAndTheRecoveryReachTheWebhook) {
  testing::TempDir dir;
  auto feed_up = std::make_shared<std::atomic<bool>>(false);
  testing::FakeHttpServer feed;
  feed.route("GET", "/feed.xml", [feed_up](const httplib::Request&, httplib::Response& res) {
    if (*feed_up) {
      res.set_content(kFeed, "application/xml");
    } else {
      res.status = 503;
    }
  });
  shops::prestashop::testing::FakeWebservice shop;
  testing::FakeHttpServer receiver;
  receiver.route("POST", "/hook",
                 [](const httplib::Request&, httplib::Response& res) { res.status = 204; });

  RunningServer server(dir, {{"KESTROVA_CONSOLE_URL", "http://shop-pc:8765"}});
  const json alerts =
      post(server.api, "/api/alerts/update",
           {{"webhook", {{"enabled", true}, {"url", receiver.url("/hook")}, {"secret", "s3"}}},
            {"email", {{"enabled", false}}}},
           200);
  EXPECT_EQ(alerts["console_url"], "http://shop-pc:8765");
  const json integration =
      testing::create_run(server.api, feed.url("/feed.xml"), shop.settings()).integration;
  const std::string runs_url =
      "http://shop-pc:8765/integrations/" + integration["id"].dump() + "/runs/";

  EXPECT_EQ(server.execute(integration["id"])["level"], "error");
  ASSERT_TRUE(receiver.wait_for([](const auto& seen) { return seen.size() == 1; }, 30s));
  const auto failed = receiver.requests()[0];
  EXPECT_EQ(failed.header("X-Kestrova-Secret"), "s3");
  const json failure = json::parse(failed.body);
  EXPECT_EQ(failure["event"], "run_failed");
  EXPECT_EQ(failure["integration"]["name"], "AW → Sklep");
  EXPECT_EQ(failure["run"]["trigger"], "api");
  EXPECT_THAT(failure["url"].get<std::string>(), StartsWith(runs_url));

  *feed_up = true;
  const json recovered_line = server.execute(integration["id"]);
  EXPECT_EQ(recovered_line["level"], "success") << recovered_line.dump();
  ASSERT_TRUE(receiver.wait_for([](const auto& seen) { return seen.size() == 2; }, 30s));
  const json recovery = json::parse(receiver.requests()[1].body);
  EXPECT_EQ(recovery["event"], "run_recovered");
  EXPECT_EQ(recovery["run"]["outcome"], "succeeded");
  server.stop();
}

}  // namespace
}  // namespace kestrova
