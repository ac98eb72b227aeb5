// The sources' connection checks against servers on 127.0.0.1: what each
// kind of answer tells the owner.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sources/aw_narzedzia_json/api_check.h"
#include "sources/aw_narzedzia_xml/feed_check.h"
#include "sources/testing/fake_aw_api.h"
#include "support/fake_http_server.h"

namespace kestrova::sources {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ConnectionCheckTest, AFeedIsCheckedByItsFirstKilobytes) {
  kestrova::testing::FakeHttpServer server;
  const std::string big_feed =
      "\xEF\xBB\xBF <?xml version=\"1.0\"?><produkty>" + std::string(2 << 20, ' ') + "</produkty>";
  const auto serve = [&](const std::string& path, int status, std::string body) {
    server.route("GET", path, [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "text/xml");
    });
  };
  serve("/feed.xml", 200, big_feed);
  serve("/shop.html", 200, "<!DOCTYPE html><html><body>Shop</body></html>");
  serve("/empty", 200, "");
  serve("/locked.xml", 401, "no");
  serve("/gone.xml", 404, "no");
  serve("/broken.xml", 502, "no");
  struct Case {
    json config;
    bool ok;
    std::string code;
    std::string message_part;
  };
  const Case cases[] = {
      {{{"feedUrl", server.url("/feed.xml")}}, true, "ok", "begins like an XML feed"},
      {{{"feedUrl", server.url("/shop.html")}}, false, "unexpected_answer", "not with an XML"},
      {{{"feedUrl", server.url("/empty")}}, false, "unexpected_answer", "not with an XML"},
      {{{"feedUrl", server.url("/locked.xml")}}, false, "refused", "refused access (401)"},
      {{{"feedUrl", server.url("/gone.xml")}}, false, "not_found", "no file at this address (404)"},
      {{{"feedUrl", server.url("/broken.xml")}}, false, "server_error", "an error (502)"},
      {{{"feedUrl", "http://127.0.0.1:1/feed.xml?password=s3cret"}},
       false,
       "unreachable",
       "could not be reached"},
      {json::object(), false, "missing_settings", "Enter the feed address"},
      {{{"feedUrl", ""}}, false, "missing_settings", "Enter the feed address"},
  };
  // Smaller than the feed: only its first bytes may be read.
  const common::HttpClient client({.max_body_size = 64 << 10});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.dump());
    const engine::CheckOutcome outcome = check_feed(client, c.config);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_THAT(outcome.message, HasSubstr(c.message_part));
    EXPECT_THAT(outcome.message, Not(HasSubstr("s3cret")));
  }
}

TEST(ConnectionCheckTest, TheRestApiIsCheckedByOneProductWithTheToken) {
  testing::FakeAwApi api;
  api.set("good", "products",
          testing::pages({{.body = testing::page_body({testing::product_json("1")}, true)}}));
  api.set("bad", "products", testing::pages({{.status = 401, .body = R"({"message":"no"})"}}));
  api.set("odd", "products", testing::pages({{.body = "<html></html>"}}));
  const struct {
    json config;
    std::string code;
  } cases[] = {
      {{{"token", "good"}}, "ok"},
      {{{"token", "bad"}}, "refused"},
      {{{"token", "odd"}}, "unexpected_answer"},
      {json::object(), "missing_settings"},
  };
  const common::HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    EXPECT_EQ(check_api(client, api.base_url(), c.config).code, c.code);
  }
  const auto asked = api.received();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().page, 1);
  EXPECT_EQ(asked.front().limit, "1");
  EXPECT_EQ(check_api(client, "http://127.0.0.1:1", {{"token", "good"}}).code, "unreachable");
}

}  // namespace
}  // namespace kestrova::sources
