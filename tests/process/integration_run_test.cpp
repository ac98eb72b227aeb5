// A whole integration run through the API of the running binary: an XML feed
// source on 127.0.0.1 to a PrestaShop webservice on 127.0.0.1.

#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "running_server.h"
#include "shops/prestashop/testing/fake_webservice.h"
#include "sources/testing/fake_aw_api.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::post;
using testing::RunningServer;

// Three tests drive the running binary through its HTTP API, from a fake source to a fake
// PrestaShop shop. Each sets up its fakes, starts the server, gets a wholesaler, a platform and an
// integration that joins them, and calls execute, which hands back the run's final log line as
// JSON. The outcome is then checked on both sides: in that line's counts and in what the fakes
// recorded. The fakes the server talks to are declared before it, so they are destroyed after it.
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

// A feed with categories, a manufacturer and pictures; {0}..{2} are the
// picture addresses, {3} and {4} the two products' stock.
constexpr char kPictureFeed[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<produkty>
  <produkt>
    <numer>A-1</numer>
    <indeks_katalogowy>SKU-A1</indeks_katalogowy>
    <nazwa>Wiertarka &amp; wkrętarka</nazwa>
    <producent>Bosch</producent>
    <kategoria_wielopoziomowa>Elektronarzędzia/Wiertarki</kategoria_wielopoziomowa>
    <opis_html>&lt;p&gt;Mocna wiertarka&lt;/p&gt;</opis_html>
    <kod_kreskowy>5901234123457</kod_kreskowy>
    <cena_tylko_netto>100,00</cena_tylko_netto>
    <stan_liczbowy>{3}</stan_liczbowy>
    <zdjecia_list><zdjecie>{0}</zdjecie><zdjecie>{1}</zdjecie></zdjecia_list>
  </produkt>
  <produkt>
    <numer>A-2</numer>
    <indeks_katalogowy>SKU-A2</indeks_katalogowy>
    <nazwa>Młotek</nazwa>
    <producent>Bosch</producent>
    <kod_kreskowy>5901234123464</kod_kreskowy>
    <cena_tylko_netto>20</cena_tylko_netto>
    <stan_liczbowy>{4}</stan_liczbowy>
    <zdjecia_list><zdjecie>{2}</zdjecie></zdjecia_list>
  </produkt>
</produkty>
)";

TEST(IntegrationRunTest, FeedToPrestaShopThroughTheApi) {
  testing::TempDir dir;
  testing::FakeHttpServer feed;
  feed.route("GET", "/feed.xml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kFeed, "application/xml");
  });
  shops::prestashop::testing::FakeWebservice shop;

  RunningServer server(dir);
  httplib::Client& api = server.api;

  const json wholesaler = post(api, "/api/wholesalers/create",
                               {{"name", "AW"},
                                {"type", "aw_narzedzia_xml"},
                                {"config", {{"feedUrl", feed.url("/feed.xml")}}}},
                               201);
  const json platform =
      post(api, "/api/platforms/create",
           {{"name", "Sklep"}, {"type", "prestashop"}, {"config", shop.settings()}}, 201);
  // The key is stored sealed and never shown back.
  EXPECT_EQ(platform["config"]["apiKey"], "********");
  const json integration = post(api, "/api/integrations/create",
                                {{"name", "AW → Sklep"},
                                 {"wholesalerId", wholesaler["id"]},
                                 {"platformId", platform["id"]},
                                 {"isEnabled", true}},
                                201);
  // The run's result comes back as one JSON line. The prefix in its message, [Sklep], is the
  // platform's name, and the counts tell products created from those updated or mapped.
  const json final_line = server.execute(integration["id"]);
  EXPECT_EQ(final_line["level"], "success") << final_line.dump();
  EXPECT_EQ(final_line["message"], "[Sklep] Sync completed: 2 created, 0 updated, 0 mapped");

  const auto lines = shop.request_lines();
  EXPECT_THAT(lines, Contains("POST /api/products"));
  // Stock goes out in a PUT of its own, apart from the POST that creates the product. Contains
  // looks at neither the order nor the number of the requests.
  EXPECT_THAT(lines, Contains("PUT /api/stock_availables/1"));
  // Once execute has returned, the integration must be back at idle, so that its status does not
  // suggest a run still under way. The result is tested before it is dereferenced, as it holds no
  // response if the request failed.
  auto after = api.Get("/api/integrations/" + integration["id"].dump());
  ASSERT_TRUE(after);
  EXPECT_EQ(json::parse(after->body)["status"], "idle");

  server.stop();
  const std::string key = shop.settings()["apiKey"];
  EXPECT_THAT(testing::read_file(dir / "k.db"), ::testing::Not(HasSubstr(key)));
}

TEST(IntegrationRunTest, SecondRunUpdatesProductsStockAndPicturesWithoutDuplicates) {
  testing::TempDir dir;
  shops::prestashop::testing::FakeWebservice shop;
  // The order matters: the first two addresses go to product A-1 and the third to A-2.
  const std::vector<std::string> pictures = {shop.serve_picture("a1-front.jpg"),
                                             shop.serve_picture("a1-side.jpg"),
                                             shop.serve_picture("a2.jpg")};
  // The feed handler runs on a thread of the HTTP server while the test thread replaces the text,
  // so both take this lock.
  std::mutex feed_mu;
  std::string feed_text;  // guarded by feed_mu
  // Rewrites the whole feed with new stock figures and the same pictures. The template goes
  // through fmt, so a literal brace added to it would have to be doubled.
  const auto publish = [&](int stock_a1, int stock_a2) {
    std::lock_guard lock(feed_mu);
    feed_text =
        fmt::format(kPictureFeed, pictures[0], pictures[1], pictures[2], stock_a1, stock_a2);
  };
  // Has to come before the first run, which would otherwise download an empty body.
  publish(5, 0);
  testing::FakeHttpServer feed;
  // The handler refers to feed_mu and feed_text, which are declared before feed and therefore
  // outlive it.
  feed.route("GET", "/feed.xml", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(feed_mu);
    res.set_content(feed_text, "application/xml");
  });

  RunningServer server(dir);
  const json integration =
      testing::create_run(server.api, feed.url("/feed.xml"), shop.settings()).integration;

  const json first = server.execute(integration["id"]);
  EXPECT_EQ(first["message"], "[Sklep] Sync completed: 2 created, 0 updated, 0 mapped")
      << first.dump();
  // The callback's parameter hides the outer shop, so the calls inside go to the FakeShop. Product
  // 100 is A-1 and 101 is A-2, as their stock of 5 and 0 shows.
  shop.with_shop([](const shops::prestashop::testing::FakeShop& shop) {
    EXPECT_THAT(shop.product_ids(), ElementsAre(100, 101));
    for (const std::int64_t id : {100, 101}) {
      // Both products end up in category 2 alone, A-1 too, although its feed entry names a
      // category path and A-2's has none.
      EXPECT_THAT(shop.categories(id), ElementsAre("2")) << id;
      EXPECT_EQ(shop.field(id, "id_category_default"), "2") << id;
      // Both entries name Bosch and must share one manufacturer record rather than get one each.
      EXPECT_EQ(shop.field(id, "id_manufacturer"), "1") << id;
    }
    // Made from "Wiertarka & wkrętarka": lower case, ę turned into e, and the ampersand with its
    // spaces reduced to one hyphen.
    EXPECT_EQ(shop.field(100, "link_rewrite"), "wiertarka-wkretarka");
    EXPECT_EQ(shop.quantity(100), 5);
    // A product without stock is still created, with quantity 0.
    EXPECT_EQ(shop.quantity(101), 0);
    // Guards the index on the next line. An ASSERT inside a lambda leaves only the lambda, so the
    // test itself goes on to the second run.
    ASSERT_EQ(shop.images(100).size(), 2u);
    EXPECT_TRUE(shop.images(100)[0].cover);
    EXPECT_EQ(shop.images(101).size(), 1u);
  });

  // Only the stock changes, A-1 from 5 to 3 and A-2 from 0 to 4, which is enough for both products
  // to count as updated.
  publish(3, 4);
  const json second = server.execute(integration["id"]);
  EXPECT_EQ(second["message"], "[Sklep] Sync completed: 0 created, 2 updated, 0 mapped")
      << second.dump();
  shop.with_shop([](const shops::prestashop::testing::FakeShop& shop) {
    // The same ids as before: the second run found the products it had made and added none.
    EXPECT_THAT(shop.product_ids(), ElementsAre(100, 101));
    EXPECT_EQ(shop.quantity(100), 3);
    EXPECT_EQ(shop.quantity(101), 4);
    EXPECT_EQ(shop.images(100).size(), 2u);
    EXPECT_EQ(shop.images(101).size(), 1u);
  });
  // Counted over both runs: two pictures for A-1 and one for A-2. Fetching them again in the
  // second run would make it 6.
  EXPECT_EQ(shop.picture_downloads(), 3u);
  server.stop();
}

TEST(IntegrationRunTest, RestSourceForcedFetchAndRunThroughTheApi) {
  using sources::testing::page_body;
  using sources::testing::product_json;
  using sources::testing::Reply;
  testing::TempDir dir;
  sources::testing::FakeAwApi aw;
  const std::string token = "aw-token-1";
  // The false given to page_body says that no page follows, so the walk over the products ends
  // after page 1.
  aw.set(token, "products", [](int) {
    return Reply{.status = 200,
                 .body = page_body({product_json("P1", "Klucz", {{"barcode", "5901234123471"}}),
                                    product_json("P2", "Szczypce", {{"barcode", "5901234123488"}})},
                                   false)};
  });
  shops::prestashop::testing::FakeWebservice shop;
  RunningServer server(dir, {{"KESTROVA_AW_NARZEDZIA_API_URL", aw.base_url()}});

  const json wholesaler = post(
      server.api, "/api/wholesalers/create",
      {{"name", "AW API"}, {"type", "aw_narzedzia_json"}, {"config", {{"token", token}}}}, 201);
  const std::string wholesaler_id = wholesaler["id"].dump();
  // The 202 only confirms that the fetch has started. It goes on in the background, which is why
  // the test polls for its result.
  const json fetch =
      post(server.api, "/api/wholesalers/" + wholesaler_id + "/products", json::object(), 202);
  EXPECT_EQ(fetch, json::parse(R"({"started":true})"));

  // The forced fetch stages the products in the catalogue.
  json products;
  // Waits up to 300 times 100 ms, about 30 seconds. A failed request keeps the previous answer,
  // and a body that is not JSON gives a discarded value instead of an exception, which is_object()
  // then turns away.
  for (int attempt = 0; attempt < 300; ++attempt) {
    auto listed = server.api.Get("/api/products?wholesaler_id=" + wholesaler_id);
    if (listed) products = json::parse(listed->body, nullptr, false);
    if (products.is_object() && products["pagination"]["total"] == 2) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(products["pagination"]["total"], 2) << products.dump();
  EXPECT_THAT(aw.pages_asked(token), Contains("products:1"));

  // The platform is created only after the fetch, so the fetch cannot have reached the shop and
  // both products must count as created in the run.
  const json platform =
      post(server.api, "/api/platforms/create",
           {{"name", "Sklep"}, {"type", "prestashop"}, {"config", shop.settings()}}, 201);
  const json integration = post(server.api, "/api/integrations/create",
                                {{"name", "AW API → Sklep"},
                                 {"wholesalerId", wholesaler["id"]},
                                 {"platformId", platform["id"]}},
                                201);
  const json final_line = server.execute(integration["id"]);
  EXPECT_EQ(final_line["level"], "success") << final_line.dump();
  EXPECT_EQ(final_line["message"], "[Sklep] Sync completed: 2 created, 0 updated, 0 mapped");
  server.stop();
}

}  // namespace
}  // namespace kestrova
