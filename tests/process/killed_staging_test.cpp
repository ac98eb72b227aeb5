// The running binary killed with SIGKILL in the middle of a REST API fetch
// that stages page after page: the catalogue it leaves is sound, and every
// page the process log reported as done is in it.

#include <signal.h>

#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalogue/db.h"
#include "running_server.h"
#include "sources/testing/fake_aw_api.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using sources::testing::page_body;
using sources::testing::Reply;
using testing::post;
using testing::RunningServer;

constexpr int kPages = 60;
constexpr int kPerPage = 250;
constexpr char kToken[] = "aw-token-kill";

std::string product_id(int page, int item) { return fmt::format("P{:03}-{:03}", page, item); }

// Every round writes values of its own, so a page found staged was staged
// by that round.
std::string title(int round, int page, int item) {
  return fmt::format("Round {} {}", round, product_id(page, item));
}
double price(int round, int page, int item) { return round * 1000 + page + item / 1000.0; }
int quantity(int round, int page, int item) { return round * 100000 + page * 1000 + item; }

// The API's three collections, kPages pages of kPerPage items each.
void serve_catalogue(sources::testing::FakeAwApi& aw, const std::atomic<int>& round) {
  const auto paged = [&round](auto item_json) {
    return [&round, item_json](int page) {
      json items = json::array();
      for (int item = 0; item < kPerPage; ++item) items.push_back(item_json(round, page, item));
      return Reply{.body = page_body(items, page < kPages, page, kPages)};
    };
  };
  aw.set(kToken, "products", paged([](int r, int page, int item) {
           return sources::testing::product_json(product_id(page, item), title(r, page, item));
         }));
  aw.set(kToken, "prices", paged([](int r, int page, int item) {
           return sources::testing::price_json(product_id(page, item), price(r, page, item));
         }));
  aw.set(kToken, "inventories", paged([](int r, int page, int item) {
           return sources::testing::inventory_json(product_id(page, item), quantity(r, page, item));
         }));
}

struct ReportedPages {
  std::vector<int> products, prices, inventories;
  std::size_t count() const { return products.size() + prices.size() + inventories.size(); }
};

// The pages the log reports as done, by collection: a page's line follows
// its staging, and each walk starts with its own line.
ReportedPages reported_pages(const std::string& log) {
  ReportedPages pages;
  std::vector<int>* current = nullptr;
  static const std::regex kLine(
      R"((Fetching (products|prices|inventories) from API)|(  Page (\d+)/\d+ - \d+ items))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kLine); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    if (m[1].matched) {
      current = m[2] == "products" ? &pages.products
                : m[2] == "prices" ? &pages.prices
                                   : &pages.inventories;
    } else if (current != nullptr) {
      current->push_back(std::stoi(m[4]));
    }
  }
  return pages;
}

// Runs a forced fetch and kills the process once the log reports `pages`
// pages of the walks; returns the log up to the kill. The wholesaler is
// created on the first call.
std::string fetch_and_kill(const testing::TempDir& dir, const std::string& api_url,
                           std::size_t pages, int& wholesaler) {
  RunningServer server(dir, {{"KESTROVA_AW_NARZEDZIA_API_URL", api_url}});
  if (wholesaler == 0) {
    const json created = post(
        server.api, "/api/wholesalers/create",
        {{"name", "AW API"}, {"type", "aw_narzedzia_json"}, {"config", {{"token", kToken}}}}, 201);
    wholesaler = created["id"].get<int>();
  }
  post(server.api, fmt::format("/api/wholesalers/{}/products", wholesaler), json::object(), 202);
  for (int attempt = 0; attempt < 6000; ++attempt) {
    if (reported_pages(server.process.stdout_text()).count() >= pages) break;
    std::this_thread::sleep_for(5ms);
  }
  server.process.signal(SIGKILL);
  EXPECT_FALSE(server.process.wait(10s).has_value()) << "ended by the signal, not on its own";
  return server.process.stdout_text();
}

TEST(KilledStagingTest, AKilledFetchLeavesASoundCatalogueWithEveryReportedPage) {
  testing::TempDir dir;
  sources::testing::FakeAwApi aw;
  std::atomic<int> round = 0;
  serve_catalogue(aw, round);
  int wholesaler = 0;
  // Killed in the products walk, in the prices walk and in the inventories walk.
  for (const std::size_t kill_after :
       {std::size_t{12}, kPages + std::size_t{25}, 2 * kPages + std::size_t{35}}) {
    ++round;
    SCOPED_TRACE(fmt::format("round {}, killed after {} pages", round.load(), kill_after));
    const ReportedPages reported =
        reported_pages(fetch_and_kill(dir, aw.base_url(), kill_after, wholesaler));
    ASSERT_GE(reported.count(), kill_after);

    common::ProcessLog log{{std::make_shared<common::MemorySink>()}};
    auto db = catalogue::Db::open((dir / "k.db").string(), log);
    ASSERT_TRUE(db) << db.error().message();
    auto checked = (*db)->run([](catalogue::Conn& conn) {
      return conn.query_value<std::string>("PRAGMA integrity_check");
    });
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(*checked, "ok");

    // Each reported page, whole, with this round's values.
    const auto staged = [&](const std::string& column, int page) {
      std::vector<std::string> values;
      auto read = (*db)->run([&](catalogue::Conn& conn) {
        return conn.query(
            fmt::format("SELECT {} FROM products WHERE wholesaler_product_id LIKE ? ORDER BY "
                        "wholesaler_product_id",
                        column),
            [&](const catalogue::Row& row) {
              values.push_back(column == "price" ? fmt::format("{}", row.real(0)) : row.text(0));
            },
            fmt::format("P{:03}-%", page));
      });
      EXPECT_TRUE(read) << read.error().message();
      return values;
    };
    const auto expected = [&](int page, auto value) {
      std::vector<std::string> values;
      for (int item = 0; item < kPerPage; ++item) {
        values.push_back(fmt::format("{}", value(round.load(), page, item)));
      }
      return values;
    };
    for (int page : reported.products) EXPECT_EQ(staged("name", page), expected(page, title));
    for (int page : reported.prices) EXPECT_EQ(staged("price", page), expected(page, price));
    for (int page : reported.inventories)
      EXPECT_EQ(staged("stock", page), expected(page, quantity));
    ASSERT_TRUE((*db)->close());
  }
}

}  // namespace
}  // namespace kestrova
