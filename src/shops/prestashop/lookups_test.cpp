#include "shops/prestashop/lookups.h"

#include <memory>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shops/prestashop/testing/fake_webservice.h"

namespace kestrova::shops::prestashop {
namespace {

using testing::Canned;
using ::testing::Contains;
using testing::FakeWebservice;
using testing::Received;
using ::testing::StartsWith;

class LookupsTest : public ::testing::Test {
 protected:
  // Every request is answered with `canned`.
  void answer_with(Canned canned) {
    shop_.set_interceptor([canned](const Received&) { return canned; });
  }

  FakeWebservice shop_;
  std::shared_ptr<common::MemorySink> sink_ = std::make_shared<common::MemorySink>();
  common::ProcessLog log_{{sink_}};
  common::HttpClient client_{{.timeout = std::chrono::seconds(5)}};
  Webservice webservice_{client_, *read_access(shop_.settings())};
};

// "ids" or the error
std::string outcome(const Result<std::int64_t>& id) {
  return id ? fmt::format("{}", *id) : id.error().message();
}

TEST_F(LookupsTest, SearchesProductsByEanAndReference) {
  struct Case {
    Canned answer;
    std::string want_ean;  // the same answer read by the EAN and the SKU lookup
    std::string want_sku;
  };
  const Case cases[] = {
      // A plain list names ids in attributes.
      {{200,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<prestashop "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
        "<products><product id=\"42\" xlink:href=\"http://shop/api/products/42\"/>"
        "<product id=\"43\" xlink:href=\"http://shop/api/products/43\"/></products></prestashop>"},
       "42",
       "42"},
      // A list asked for with display carries id elements.
      {{200,
        "<prestashop><products><product><id>17</id></product><product><id>18</id></product>"
        "</products></prestashop>"},
       "17",
       "17"},
      {{200,
        "<prestashop><products><product id=\" 9 \"><id>8</id></product></products></prestashop>"},
       "9",
       "9"},
      {{200, "<prestashop><products><product id=\"x9\"/></products></prestashop>"},
       "parse error: invalid id \"x9\"",
       "parse error: invalid id \"x9\""},
      {{200, "<prestashop><products><product/></products></prestashop>"}, "0", "0"},
      {{200, "<prestashop><products></products></prestashop>"},
       "product not found",
       "product not found"},
      {{200,
        "<prestashop><products><products><product><id>5</id></product></products></products></"
        "prestashop>"},
       "product not found",
       "product not found"},
      {{200, "[]"},
       "parse error: XML syntax error at offset 2: No document element found",
       "parse error: XML syntax error at offset 2: No document element found"},
      {{200,
        "<prestashop><products><product><id>99999999999999999999</id></product></products></"
        "prestashop>"},
       "parse error: invalid id \"99999999999999999999\"",
       "parse error: invalid id \"99999999999999999999\""},
      {{500, "boom"},
       "search failed: API returned status 500: boom",
       "search failed: API returned status 500: boom"},
  };
  for (const auto& c : cases) {
    answer_with(c.answer);
    EXPECT_EQ(outcome(search_product_by_ean(webservice_, log_, "5901234123457")), c.want_ean)
        << c.answer.body;
    EXPECT_EQ(outcome(search_product_by_sku(webservice_, log_, "S-1")), c.want_sku)
        << c.answer.body;
  }
  EXPECT_THAT(sink_->messages(),
              Contains("✅ Found existing product by EAN 5901234123457 (ID: 17)"));
  EXPECT_THAT(sink_->messages(), Contains("✅ Found existing product by SKU S-1 (ID: 0)"));
  EXPECT_THAT(sink_->messages(), Contains("⚠️  Failed to parse EAN search response: []"));
  EXPECT_THAT(sink_->messages(), Contains("⚠️  Failed to parse SKU search response: []"));
}

TEST_F(LookupsTest, SendsLiteralFiltersWithTheTextEncoded) {
  shop_.add_product(7, "A B/č&=", "590 12");
  EXPECT_EQ(outcome(search_product_by_ean(webservice_, log_, "590 12")), "7");
  EXPECT_EQ(outcome(search_product_by_sku(webservice_, log_, "A B/č&=")), "7");
  EXPECT_EQ(outcome(search_product_by_ean(webservice_, log_, "")), "empty EAN");
  EXPECT_EQ(outcome(search_product_by_sku(webservice_, log_, "")), "empty SKU");

  const auto requests = shop_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].line(), "GET /api/products?filter[ean13]=[590+12]");
  EXPECT_EQ(requests[1].line(), "GET /api/products?filter[reference]=[A+B%2F%C4%8D%26%3D]");
  for (const auto& request : requests) EXPECT_EQ(request.body, "");
}

TEST_F(LookupsTest, WrongKeyAndCutConnectionsAreErrors) {
  Webservice wrong_key(client_, {.address = shop_.base_url() + "/api", .key = "nope"});
  EXPECT_EQ(
      outcome(search_product_by_ean(wrong_key, log_, "1")),
      "search failed: API returned status 401: <prestashop><errors><error><message>Unauthorized"
      "</message></error></errors></prestashop>");

  answer_with({.status = 200, .cut = true});
  EXPECT_THAT(outcome(search_product_by_sku(webservice_, log_, "S-1")),
              StartsWith("search failed: Get \"" + shop_.base_url() +
                         "/api/products?filter[reference]=[S-1]\": "));
}

}  // namespace
}  // namespace kestrova::shops::prestashop
