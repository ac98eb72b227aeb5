// A whole integration run through the API of the running binary: an XML feed
// source on 127.0.0.1 to the IdoSell admin API fake over HTTPS, with a price
// tier, and a second run over the same feed.

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "running_server.h"
#include "shops/idosell/testing/fake_admin_api.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using nlohmann::json;
using shops::idosell::testing::FakeAdminApi;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::post;
using testing::RunningServer;

// Starts the real binary, lets it pull this feed over HTTP and push two products to a fake shop
// over HTTPS, then runs the same integration again. The wholesaler, platform and price tier are
// created first, because the integration refers to their ids. The first run is judged by what the
// shop holds afterwards, the second by the shop receiving nothing beyond the requests of the
// first. Log and database are read last, once the server has been stopped.
constexpr char kFeed[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<produkty>
  <produkt>
    <numer>A-1</numer>
    <indeks_katalogowy>SKU-A1</indeks_katalogowy>
    <nazwa>Wiertarka &amp; wkrętarka</nazwa>
    <producent>Bosch</producent>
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
    <stan_liczbowy>3</stan_liczbowy>
  </produkt>
</produkty>
)";

TEST(IdoSellRunTest, FeedToIdoSellWithAPriceTierAndAnUnchangedSecondRun) {
  testing::TempDir dir;
  testing::FakeHttpServer feed;
  feed.route("GET", "/feed.xml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kFeed, "application/xml");
  });
  FakeAdminApi shop;
  // Declared after feed and shop, so it is destroyed before them, also when an ASSERT leaves the
  // test early. The CA file is there for the fake's HTTPS certificate, and its path is made
  // absolute so that it holds whatever folder the process runs in.
  RunningServer server(
      dir, {{"KESTROVA_TLS_CA_FILE", std::filesystem::absolute(shop.ca_file()).string()}});
  httplib::Client& api = server.api;

  const json wholesaler = post(api, "/api/wholesalers/create",
                               {{"name", "AW"},
                                {"type", "aw_narzedzia_xml"},
                                {"config", {{"feedUrl", feed.url("/feed.xml")}}}},
                               201);
  const json platform =
      post(api, "/api/platforms/create",
           {{"name", "Ido"}, {"type", "ido-sell"}, {"config", shop.settings()}}, 201);
  EXPECT_EQ(platform["config"]["token"], "********");
  // The single step starts at price 0 and so covers both products: 10 percent more turns 100,00
  // into 110.00 and 20 into 22.00, with no rounding afterwards.
  const json tier =
      post(api, "/api/price-tiers/create", json::parse(R"({"name":"Plus 10","tiers":[{"minPrice":0,
                           "modifierType":"percent","modifierValue":10,"roundingType":"none",
                           "roundingPrecision":null}]})"),
           201);
  const json integration = post(api, "/api/integrations/create",
                                {{"name", "AW → Ido"},
                                 {"wholesalerId", wholesaler["id"]},
                                 {"platformId", platform["id"]},
                                 {"priceTierId", tier["id"]},
                                 {"config", {{"addNewProducts", true}, {"warehouseId", 2}}},
                                 {"isEnabled", true}},
                                201);

  const json first = server.execute(integration["id"]);
  EXPECT_EQ(first["level"], "success") << first.dump();
  EXPECT_EQ(first["message"], "[Ido] Sync completed: 2 created, 0 updated, 2 mapped");
  const auto products = shop.products();
  // Must stop the test on a mismatch, since begin() of an empty container cannot be dereferenced
  // below.
  ASSERT_EQ(products.size(), 2u);
  const auto& drill = products.begin()->second;
  EXPECT_EQ(drill.name, "Wiertarka & wkrętarka");
  EXPECT_EQ(drill.ean, "5901234123457");
  EXPECT_EQ(drill.producer, "Bosch");
  EXPECT_NEAR(drill.retail_price, 110 * 1.23, 1e-9);  // the tier's price, gross
  // Warehouse 2 is the warehouseId from the integration's config, and 5 is the stan_liczbowy of
  // A-1.
  EXPECT_EQ(drill.stock.at(2), 5);

  // The mapping shows the net price after the tier, 110.00, while the shop was given the gross
  // price, 110 * 1.23 = 135.30.
  auto mappings = api.Get("/api/integrations/" + integration["id"].dump() + "/products");
  ASSERT_TRUE(mappings);
  EXPECT_THAT(mappings->body, HasSubstr("\"110.00\"")) << mappings->body;

  const std::size_t after_first = shop.requests().size();
  const json second = server.execute(integration["id"]);
  EXPECT_EQ(second["level"], "warn") << second.dump();
  const auto requests = shop.requests();
  // Names the path of any writing request first, so a failure says more than the bare count below,
  // which allows no further request at all, not even a GET.
  for (std::size_t i = after_first; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "GET") << requests[i].path;
  }
  EXPECT_EQ(requests.size(), after_first);

  server.stop();
  const std::string log = testing::read_file(dir / "k.log");
  // Search, create, attributes and stock; the feed has no pictures.
  EXPECT_THAT(log, HasSubstr("IdoSell sync of integration 1: 4 requests"));
  // This line comes from the second run. The colon before the 0 keeps a count such as 10 from
  // matching.
  EXPECT_THAT(log, HasSubstr("IdoSell sync of integration 1: 0 requests"));
  EXPECT_THAT(log, Not(HasSubstr(FakeAdminApi::kKey)));
  EXPECT_THAT(testing::read_file(dir / "k.db"), Not(HasSubstr(FakeAdminApi::kKey)));
}

}  // namespace
}  // namespace kestrova
