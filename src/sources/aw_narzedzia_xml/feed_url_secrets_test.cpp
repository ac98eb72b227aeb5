// A feed address may carry a password or a key: the feed gets them, the
// process log and error texts never do.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sources/aw_narzedzia_xml/aw_narzedzia_xml_adapter.h"
#include "support/fake_http_server.h"
#include "support/free_port.h"

namespace kestrova::sources {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kPassword[] = "feed-pass-71";
constexpr char kKey[] = "feed-key-93";

TEST(FeedUrlSecretsTest, TheFeedGetsTheSecretsAndTheLogShowsMasks) {
  kestrova::testing::FakeHttpServer feed;
  feed.route("GET", "/feed.xml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<produkty></produkty>", "application/xml");
  });
  auto sink = std::make_shared<common::MemorySink>();
  common::ProcessLog log{{sink}};
  AwNarzedziaXmlAdapter adapter({}, common::kDefaultMaxBodySize, log);
  const auto settings_for = [](std::string url) {
    engine::FetchSettings settings;
    settings.config = {{"feedUrl", std::move(url)}};
    return settings;
  };
  const std::string path = fmt::format("/feed.xml?apikey={}&x=1", kKey);
  const std::string address = feed.base_url().insert(7, fmt::format("user:{}@", kPassword)) + path;

  ASSERT_TRUE(adapter.fetch_products(settings_for(address)));
  ASSERT_FALSE(feed.requests().empty());
  EXPECT_EQ(feed.requests().back().param("apikey"), kKey);
  EXPECT_THAT(sink->messages(),
              ::testing::Contains("AwNarzedziaAdapter: Fetching URL: http://user:********@" +
                                  feed.base_url().substr(7) + "/feed.xml?apikey=********&x=1"));

  // A failed download names the address in its error, masked as well.
  const std::string closed =
      fmt::format("http://user:{}@127.0.0.1:{}{}", kPassword, kestrova::testing::free_port(), path);
  auto failed = adapter.fetch_products(settings_for(closed));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), HasSubstr("user:xxxxx@127.0.0.1"));
  EXPECT_THAT(failed.error().message(), HasSubstr("apikey=xxxxx&x=1"));
  for (const std::string& secret : {std::string(kPassword), std::string(kKey)}) {
    EXPECT_THAT(failed.error().message(), Not(HasSubstr(secret)));
    EXPECT_THAT(sink->messages(), Each(Not(HasSubstr(secret))));
  }
}

}  // namespace
}  // namespace kestrova::sources
