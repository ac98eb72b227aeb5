/*
 * Checks the EAN search in two layers. The first tests feed literal JSON and EAN lists to the pure
 * functions, with no server involved. The fixture tests then run search_by_ean through a real
 * HttpClient and AdminApi against a FakeAdminApi, which answers from its own products or, once an
 * interceptor is set, with a canned reply. Log lines are captured in a memory sink so that they
 * can be checked too.
 */
#include "shops/idosell/ean_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shops/idosell/testing/fake_admin_api.h"

namespace kestrova::shops::idosell {
namespace {

using nlohmann::json;
using testing::Canned;
using ::testing::ElementsAre;
using testing::FakeAdminApi;

// The table compares ids only, since most cases concern which elements survive the walk;
// quantities and prices are checked separately at the end.
TEST(IdoSellEanSearchTest, AnswerWalk) {
  const struct {
    const char* name;
    const char* answer;
    std::map<std::string, std::vector<std::string>> ids;  // per key, the ids found
  } cases[] = {
      {"two hits, fraction dropped",
       R"({"results":[{"foundByIndex":"590","productSkuList":[{"productId":12},{"productId":13.0}]}]})",
       {{"590", {"12", "13"}}}},
      {"text id skipped",
       R"({"results":[{"foundByIndex":"590","productSkuList":[{"productId":"12"}]}]})",
       {}},
      {"missing list", R"({"results":[{"foundByIndex":"590"}]})", {}},
      {"results not a list", R"({"results":{"foundByIndex":"590"}})", {}},
      {"index not text",
       R"({"results":[{"foundByIndex":590,"productSkuList":[{"productId":1}]}]})",
       {}},
      {"element not an object",
       R"({"results":[7,{"foundByIndex":"a","productSkuList":[{"productId":1}]}]})",
       {{"a", {"1"}}}},
      {"later element replaces",
       R"({"results":[
          {"foundByIndex":"a","productSkuList":[{"productId":1}]},
          {"foundByIndex":"a","productSkuList":[{"productId":2}]}]})",
       {{"a", {"2"}}}},
      {"huge id",
       R"({"results":[{"foundByIndex":"a","productSkuList":[{"productId":1e20}]}]})",
       {{"a", {"100000000000000000000"}}}},
  };
  for (const auto& c : cases) {
    const SearchHits hits = read_search_answer(json::parse(c.answer));
    // An expected empty map means that no key was added at all, not a key with an empty list.
    std::map<std::string, std::vector<std::string>> ids;
    for (const auto& [key, list] : hits) {
      for (const auto& hit : list) ids[key].push_back(hit.product_id);
    }
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  // The bare 5 among the quantities must be dropped while its neighbour stays, and a productPrices
  // that is text must read as an empty list without losing the hit.
  const SearchHits hits = read_search_answer(json::parse(R"({"results":[{"foundByIndex":"a",
      "productSkuList":[{"productId":1,"quantities":[{"stockId":1,"quantity":3},5],
                         "productPrices":"x"}]}]})"));
  ASSERT_EQ(hits.at("a").size(), 1u);
  // The parentheses keep the macro from splitting its argument at the commas inside the braces.
  EXPECT_EQ(hits.at("a")[0].quantities, (std::vector<json>{{{"stockId", 1}, {"quantity", 3}}}));
  EXPECT_TRUE(hits.at("a")[0].prices.empty());
}

TEST(IdoSellEanSearchTest, QueryTrimsAndEscapesEachEan) {
  // The blank third EAN trims to nothing but keeps its place, hence the trailing comma.
  EXPECT_EQ(product_indices_query({" 590 ", "a b&c", "  "}), "productIndices=590,a+b%26c,");
}

// Declaration order matters here: members are built from top to bottom, and client_ needs the CA
// file of shop_, while api_ needs both client_ and the domain of shop_. Likewise sink_ must
// precede log_, which writes into it.
class IdoSellSearchRequestTest : public ::testing::Test {
 protected:
  IdoSellSearchRequestTest()
      : client_(common::HttpClientOptions{.ca_file = shop_.ca_file()}),
        api_(client_, {.base_url = "https://" + shop_.domain() + "/api/admin/v7",
                       .token = FakeAdminApi::kKey}) {}
  FakeAdminApi shop_;
  common::HttpClient client_;
  AdminApi api_;
  std::shared_ptr<common::MemorySink> sink_ = std::make_shared<common::MemorySink>();
  common::ProcessLog log_{{sink_}};
};

TEST_F(IdoSellSearchRequestTest, FindsShopProductsOverHttps) {
  shop_.add_product(55, {.ean = "5901234123457", .wholesale_price = 9.5, .stock = {{1, 4}}});
  // "000" is not in the shop, so two EANs are sent but a single key comes back.
  auto hits = search_by_ean(api_, {"5901234123457", "000"}, log_);
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->at("5901234123457")[0].product_id, "55");
  EXPECT_EQ(hits->at("5901234123457")[0].quantities[0]["quantity"], 4);
  const auto requests = shop_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Pins the separator as a literal comma, not an escaped one.
  EXPECT_EQ(requests[0].target,
            "/api/admin/v7/products/SKUbyBarcode?productIndices=5901234123457,000");
  EXPECT_EQ(requests[0].header("Content-Type"), "<absent>");
  EXPECT_EQ(api_.requests_sent(), 1u);
}

TEST_F(IdoSellSearchRequestTest, FailuresAndMalformedAnswers) {
  const struct {
    Canned answer;
    const char* error;  // nullptr: an empty map and no error
  } cases[] = {
      {{200, "not json"}, nullptr},
      {{200, "[1,2]"}, nullptr},
      {{200, "{\"results\":5}"}, nullptr},
      {{500, "boom"}, "search API returned status 500"},
      {{401, "{}"}, "search API returned status 401"},
  };
  for (const auto& c : cases) {
    // The lambda holds references into the current turn, so it must be replaced before the next
    // search; the following turn or the code after the loop does that.
    shop_.set_interceptor([&](const testing::Received&) { return c.answer; });
    auto hits = search_by_ean(api_, {"590"}, log_);
    if (c.error == nullptr) {
      ASSERT_TRUE(hits) << c.answer.body;
      EXPECT_TRUE(hits->empty());
    } else {
      ASSERT_FALSE(hits);
      EXPECT_EQ(hits.error().message(), c.error);
    }
  }
  // Contains, not an exact list, because the other cases write to the same sink.
  EXPECT_THAT(sink_->messages(),
              ::testing::Contains("IdoSellAdapter: Search API returned status 500: boom"));

  // This body alone would read as an empty result, so the expected error has to come from the
  // request itself and be passed on by search_by_ean.
  shop_.set_interceptor([](const testing::Received&) {
    return Canned{200, "{\"results\":[]}", true};
  });
  auto cut = search_by_ean(api_, {"590"}, log_);
  EXPECT_FALSE(cut);

  // Earlier searches already raised the counter, so the check is that it does not move.
  const std::size_t before = shop_.request_count();
  auto none = search_by_ean(api_, {}, log_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(shop_.request_count(), before);
}

}  // namespace
}  // namespace kestrova::shops::idosell
