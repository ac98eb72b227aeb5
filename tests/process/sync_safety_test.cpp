// Sync safety through the API of the running binary: an XML feed on
// 127.0.0.1 to the IdoSell admin API fake. A preview sends no write and
// leaves the catalogue as it was (but for what the fetch stages), then the
// run sends exactly the write requests the preview counted; a product that
// leaves the feed is zeroed and comes back; a feed that collapses is
// stopped by the shrink guard until the owner confirms.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "catalogue/db.h"
#include "running_server.h"
#include "shops/idosell/testing/fake_admin_api.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using nlohmann::json;
using shops::idosell::testing::FakeAdminApi;
using shops::idosell::testing::ShopProduct;
using ::testing::HasSubstr;
using testing::post;
using testing::RunningServer;
using ::testing::StartsWith;

// World::body puts this id into each integration's config and shop_stock reads the same key back,
// so the two must stay equal.
constexpr std::int64_t kWarehouse = 2;

// One product of the feed. Its number yields the article number, SKU, name and EAN alike, so the
// same number in two feeds is the same product, and only price and stock can differ between them.
struct FeedItem {
  int number;
  double price;
  int stock;
};

// The number is padded to five digits after eight fixed ones: 1 becomes 5900000000001. Up to 99999
// the result keeps its 13 digits and differs for each number.
std::string ean_of(int number) { return fmt::format("59000000{:05}", number); }

// An empty list still gives a well-formed document, a root element without products; the shrink
// guard test serves that as its empty feed.
std::string feed_of(const std::vector<FeedItem>& items) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<produkty>\n";
  for (const FeedItem& item : items) {
    out += fmt::format(
        "<produkt><numer>A-{0}</numer><indeks_katalogowy>SKU-{0}</indeks_katalogowy>"
        "<nazwa>Produkt {0}</nazwa><kod_kreskowy>{1}</kod_kreskowy>"
        "<cena_tylko_netto>{2}</cena_tylko_netto><stan_liczbowy>{3}</stan_liczbowy></produkt>\n",
        item.number, ean_of(item.number), item.price, item.stock);
  }
  return out + "</produkty>\n";
}

// The feed the fake wholesaler serves, changed between runs.
class Feed {
 public:
  Feed() {
    server_.route("GET", "/feed.xml", [this](const httplib::Request&, httplib::Response& res) {
      // Runs on a thread of the fake server while the test may be calling serve(), so the text is
      // read under the lock.
      std::lock_guard lock(mu_);
      res.set_content(text_, "application/xml");
    });
  }
  // Replaces the whole feed: a product left out of the items is gone at the next fetch.
  void serve(const std::vector<FeedItem>& items) {
    std::lock_guard lock(mu_);
    text_ = feed_of(items);
  }
  std::string url() { return server_.url("/feed.xml"); }

 private:
  std::mutex mu_;
  std::string text_;  // guarded by mu_
  // Declared last so that it is destroyed first: its destructor joins the server's threads, and
  // after that no handler can touch mu_ or text_.
  testing::FakeHttpServer server_;
};

// Every table as text, but for what a fetch stages: the products and the
// wholesaler's last-processed stamp.
// Every table but the staged products and the run history, which a preview
// adds its own record to.
std::string catalogue_text(const testing::TempDir& dir) {
  // A log without sinks, so opening the database here prints nothing.
  common::ProcessLog quiet(std::vector<std::shared_ptr<common::LogSink>>{});
  auto db = catalogue::Db::open((dir / "k.db").string(), quiet);
  if (!db) return "cannot open: " + db.error().message();
  std::string out;
  auto read = (*db)->run([&](catalogue::Conn& conn) -> Status {
    std::vector<std::string> tables;
    // The fixed order of tables, and of rows by rowid below, lets two dumps be compared as plain
    // strings.
    auto listed = conn.query(
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT IN ('products', "
        "'sqlite_sequence', 'runs', 'run_changes') ORDER BY name",
        [&](const catalogue::Row& row) { tables.push_back(row.text(0)); });
    if (!listed) return listed;
    for (const std::string& table : tables) {
      out += "[" + table + "]\n";
      auto rows = conn.query(fmt::format("SELECT * FROM \"{}\" ORDER BY rowid", table),
                             [&](const catalogue::Row& row) {
                               for (int i = 0; i < row.column_count(); ++i) {
                                 // Columns count from 0 in the order SELECT * returns them, so
                                 // this is the sixth one. A column added before it in the table
                                 // moves the stamp, and this index has to follow.
                                 if (table == "wholesalers" && i == 5) continue;  // the stamp
                                 // NULL is written out so that it differs from an empty text, and
                                 // the bar keeps neighbouring values apart: "a", NULL gives
                                 // a|NULL|.
                                 out += row.opt_text(i).value_or("NULL") + "|";
                               }
                               out += "\n";
                             });
      if (!rows) return rows;
    }
    return {};
  });
  if (!read) return "cannot read: " + read.error().message();
  return out;
}

// Write requests by "METHOD path" from the index on.
std::map<std::string, std::int64_t> writes_since(const FakeAdminApi& shop, std::size_t from) {
  // Keyed by method and path, so that json(out) has the same shape as the preview's
  // write_requests_by_kind and the two compare directly.
  std::map<std::string, std::int64_t> out;
  const auto requests = shop.requests();
  // The index is the request count the caller took earlier, so what was sent before that moment is
  // left out. GETs are skipped as reads.
  for (std::size_t i = from; i < requests.size(); ++i) {
    if (requests[i].method != "GET") ++out[requests[i].method + " " + requests[i].path];
  }
  return out;
}

// The shop's stock in the run's warehouse of the product with the EAN.
double shop_stock(const FakeAdminApi& shop, int number) {
  // Searched by EAN because the caller knows only the feed's number, not the shop's id. A product
  // found without stock for this warehouse makes at() throw.
  for (const auto& [id, product] : shop.products()) {
    if (product.ean == ean_of(number)) return product.stock.at(kWarehouse);
  }
  // Not a stock the feeds here use, so a product missing from the shop can't pass for one whose
  // stock was set to 0.
  return -1;
}

// The server under test with both of its fakes. The order of the members matters: the server's
// start needs the folder and the shop's CA file, and in the reverse order of destruction it goes
// away before the feed and the shop it talks to.
struct World {
  testing::TempDir dir;
  Feed feed;
  FakeAdminApi shop;
  // The server has to trust the fake shop's certificate. The path is made absolute so that it
  // holds whatever folder the server runs in.
  RunningServer server{
      dir, {{"KESTROVA_TLS_CA_FILE", std::filesystem::absolute(shop.ca_file()).string()}}};
  json wholesaler;
  json platform;
  int id = 0;

  explicit World(const json& config) {
    wholesaler = post(
        server.api, "/api/wholesalers/create",
        {{"name", "AW"}, {"type", "aw_narzedzia_xml"}, {"config", {{"feedUrl", feed.url()}}}}, 201);
    platform = post(server.api, "/api/platforms/create",
                    {{"name", "Ido"}, {"type", "ido-sell"}, {"config", shop.settings()}}, 201);
    // Comes last because body() reads the ids out of the two answers above.
    id = post(server.api, "/api/integrations/create", body(config), 201)["id"].get<int>();
  }
  // Used for creating and for updating. An update sends the complete config again, so a caller
  // must repeat the settings it wants to keep.
  json body(const json& config) {
    json merged = config;
    merged["warehouseId"] = kWarehouse;
    return {{"name", "AW → Ido"},
            {"wholesalerId", wholesaler["id"]},
            {"platformId", platform["id"]},
            {"config", merged}};
  }
  json preview(int want_status = 200) {
    return post(server.api, fmt::format("/api/integrations/{}/preview", id), json::object(),
                want_status);
  }
  std::vector<std::string> run_log() {
    std::vector<std::string> out;
    // One large page instead of paging; messages past the first 1000 would not be seen. A failed
    // request gives an empty list, which fails the callers' Contains checks.
    auto logs = server.api.Get(fmt::format("/api/logs?integration_id={}&per_page=1000", id));
    if (!logs) return out;
    const json page = json::parse(logs->body);
    for (const auto& line : page["data"]) {
      out.push_back(line["message"].get<std::string>());
    }
    return out;
  }
};

TEST(SyncSafetyTest, APreviewCountsWhatTheRunThenSendsAndAProductLeavesAndComesBack) {
  World world(json{{"addNewProducts", true}, {"zeroMissing", true}, {"chunkSize", 2}});
  // The shop has product 1 already, with another stock.
  world.shop.add_product(
      900, ShopProduct{.ean = ean_of(1), .wholesale_price = 10, .stock = {{kWarehouse, 1.0}}});
  world.feed.serve({{1, 10, 5}, {2, 20, 3}, {3, 30, 4}, {4, 40, 2}});
  // Sets the baseline: its 4 products are what the preview later reports as previous_fetched, so
  // the test can't go on without a success here.
  const json first = world.server.execute(world.id);
  ASSERT_EQ(first["level"], "success") << first.dump();

  // 1 a new price, 2 a new stock, 3 leaves, 4 as it was, 5 new.
  world.feed.serve({{1, 11, 5}, {2, 20, 7}, {4, 40, 2}, {5, 50, 1}});
  // Both the dump and the request count must be taken before the preview, as they are what it is
  // measured against.
  const std::string before = catalogue_text(world.dir);
  const std::size_t requests_before = world.shop.requests().size();
  const json preview = world.preview();

  EXPECT_TRUE(writes_since(world.shop, requests_before).empty());
  EXPECT_EQ(catalogue_text(world.dir), before);
  // Product 3 left and product 5 came, so the count stays at 4 and the shrink guard sees no drop.
  EXPECT_EQ(preview["fetched"], 4);
  EXPECT_EQ(preview["previous_fetched"], 4);
  EXPECT_EQ(preview["shrink_guard_stops_run"], false);
  EXPECT_EQ(preview["to_update_price"], 1);
  EXPECT_EQ(preview["to_update_stock"], 1);
  EXPECT_EQ(preview["to_update_both"], 0);
  EXPECT_EQ(preview["unchanged"], 1);
  EXPECT_EQ(preview["to_create"], 1);
  EXPECT_EQ(preview["to_zero"], 1);
  // One price, one stock, one new and one zeroed product; the unchanged product 4 is not listed.
  EXPECT_EQ(preview["changes"].size(), 4u);
  const auto runs = world.server.api.Get(fmt::format("/api/integrations/{}/runs", world.id));
  ASSERT_TRUE(runs);
  // The first entry is expected to be the latest run, here the preview's own record.
  const json recorded = json::parse(runs->body)["data"][0];
  EXPECT_EQ(recorded["trigger"], "preview") << recorded.dump();
  EXPECT_EQ(recorded["message"], "Preview: 4 products fetched, 7 write requests");

  // Counted anew, so that requests the preview itself made stay out of the comparison with the
  // run.
  const std::size_t requests_after_preview = world.shop.requests().size();
  const json second = world.server.execute(world.id);
  EXPECT_EQ(second["level"], "success") << second.dump();
  const auto sent = writes_since(world.shop, requests_after_preview);
  // Compared kind by kind first, since equal totals alone could hide one kind of request standing
  // in for another.
  EXPECT_EQ(json(sent), preview["write_requests_by_kind"]);
  std::int64_t total = 0;
  for (const auto& [request, count] : sent) total += count;
  EXPECT_EQ(total, preview["write_requests"].get<std::int64_t>());
  // Zeroed, not removed: for a product gone from the shop this would be -1.
  EXPECT_EQ(shop_stock(world.shop, 3), 0);
  EXPECT_THAT(world.run_log(),
              ::testing::Contains(
                  "[IdoSell] Stock set to 0 for 1 products that left the supplier's offer"));

  // Product 3 returns with stock 6 instead of its former 4, so the 6 found in the shop can only
  // come from this run. The others repeat the last feed, hence exactly one update, and 0 created
  // shows that its existing shop product was used again.
  world.feed.serve({{1, 11, 5}, {2, 20, 7}, {3, 30, 6}, {4, 40, 2}, {5, 50, 1}});
  const json third = world.server.execute(world.id);
  EXPECT_EQ(third["message"], "[Ido] Sync completed: 0 created, 1 updated, 0 mapped")
      << third.dump();
  EXPECT_EQ(shop_stock(world.shop, 3), 6);
}

TEST(SyncSafetyTest, TheShrinkGuardStopsACollapsedFeedUntilConfirmedOrTurnedOff) {
  // No shrinkGuardPercent is set, so the 50 in the message below is the default.
  World world(json{{"addNewProducts", true}});
  std::vector<FeedItem> items;
  for (int i = 1; i <= 10; ++i) items.push_back({i, 10.0 * i, i});
  world.feed.serve(items);
  ASSERT_EQ(world.server.execute(world.id)["level"], "success");

  // Cut to 40 %: stopped before any shop request.
  world.feed.serve({items.begin(), items.begin() + 4});
  std::size_t requests_before = world.shop.requests().size();
  const json cut = world.server.execute(world.id);
  EXPECT_EQ(cut["level"], "error");
  EXPECT_EQ(cut["message"],
            fmt::format("Shrink guard: the wholesaler returned 4 products while the last "
                        "successful run had 10 (60.0% fewer, more than the 50% allowed); nothing "
                        "was sent to the shop. If the offer really shrank, run it once with the "
                        "guard off (shrinkGuardPercent 0) or confirm the run: POST "
                        "/api/integrations/{}/execute?confirmShrink=true",
                        world.id));
  EXPECT_EQ(cut["error"],
            json({{"fetched", 4}, {"previous_fetched", 10}, {"shrink_guard_percent", 50}}));
  // Counts reads too, which is stricter than writes_since: the guard has to act before the shop is
  // contacted at all.
  EXPECT_EQ(world.shop.requests().size(), requests_before);
  // The preview is answered with 200 even here; it reports that the guard would stop the run. The
  // stopped run was no success, so the count to compare with is still 10.
  EXPECT_EQ(world.preview()["shrink_guard_stops_run"], true);

  // Confirmed, the run goes on, and 4 becomes the count to compare with.
  const json confirmed = world.server.execute(world.id, "?confirmShrink=true");
  // The four products left are the same as before, and this config does not set zeroMissing for
  // the six that are gone.
  EXPECT_THAT(confirmed["message"].get<std::string>(), HasSubstr("No products processed"));
  EXPECT_THAT(world.run_log(), ::testing::Contains(HasSubstr("the run was confirmed")));
  EXPECT_EQ(world.preview()["previous_fetched"], 4);

  // An empty feed is stopped whatever the share.
  world.feed.serve({});
  requests_before = world.shop.requests().size();
  // The 4 in the message is the count of the confirmed run, not the 10 of the first.
  const json empty = world.server.execute(world.id);
  EXPECT_THAT(empty["message"].get<std::string>(),
              StartsWith("Shrink guard: the wholesaler returned no products while the last "
                         "successful run had 4"));
  EXPECT_EQ(world.shop.requests().size(), requests_before);

  // With the guard off the same feed runs.
  post(world.server.api, fmt::format("/api/integrations/{}/update", world.id),
       world.body({{"addNewProducts", true}, {"shrinkGuardPercent", 0}}), 200);
  const json off = world.server.execute(world.id);
  EXPECT_EQ(off["message"], "[Ido] No products processed") << off.dump();
}

TEST(SyncSafetyTest, ConnectionChecksReachTheSourcesAndShopsOfTheirTypes) {
  World world(json::object());
  world.feed.serve({{1, 10, 5}});
  // Expects 200 even for a check that fails: the verdict is in the body, as ok or code.
  const auto check = [&](const std::string& path, const json& body) {
    return post(world.server.api, path, body, 200);
  };
  const json feed = check(
      fmt::format("/api/wholesalers/{}/check", world.wholesaler["id"].get<int>()), json::object());
  EXPECT_EQ(feed["ok"], true) << feed.dump();
  const json shop = check(fmt::format("/api/platforms/{}/check", world.platform["id"].get<int>()),
                          json::object());
  EXPECT_EQ(shop["ok"], true) << shop.dump();
  // Checked from the settings in the body, without a stored platform. The domain is the real
  // fake's, so only the token can be the reason for the refusal.
  const json refused = check(
      "/api/platforms/check",
      {{"type", "ido-sell"}, {"config", {{"domain", world.shop.domain()}, {"token", "wrong"}}}});
  EXPECT_EQ(refused["code"], "refused") << refused.dump();
  // The ERP source has a check of its own, which names what its settings lack.
  const json erp = check("/api/wholesalers/check", {{"type", "subiekt_gt_mssql"}});
  EXPECT_EQ(erp["code"], "missing_settings") << erp.dump();
  // Covers everything since the World was built: neither creating the platform nor checking it
  // wrote to the shop.
  for (const auto& request : world.shop.requests()) EXPECT_EQ(request.method, "GET");
}

}  // namespace
}  // namespace kestrova
