#include "common/settings_secrets.h"

#include <gtest/gtest.h>

namespace kestrova::common {
namespace {

TEST(SettingsSecretsTest, ChangedAddressNamesTheFirstMemberThatMovesTheSecrets) {
  using nlohmann::json;
  const struct {
    json before;
    json after;
    std::optional<std::string_view> changed;
  } cases[] = {
      {json::object(), json::object(), std::nullopt},
      {nullptr, json::object(), std::nullopt},
      {{{"baseUrl", "http://a/"}, {"apiKey", "k"}},
       {{"baseUrl", "http://a/"}, {"apiKey", "x"}},
       std::nullopt},
      {{{"baseUrl", "http://a/"}}, {{"baseUrl", "http://b/"}}, "baseUrl"},
      {{{"baseUrl", "http://a/"}}, json::object(), "baseUrl"},
      {json::object(), {{"domain", "shop.example"}}, "domain"},
      {{{"server", "db"}, {"port", 1433}}, {{"server", "db"}, {"port", 1434}}, "port"},
      {{{"server", "db"}}, {{"server", "DB"}}, "server"},
      // A feed keeps its place while its origin does.
      {{{"feedUrl", "https://h/a.xml?apikey=1"}},
       {{"feedUrl", "https://H:443/b.xml"}},
       std::nullopt},
      {{{"feedUrl", "https://h/a.xml"}}, {{"feedUrl", "http://h/a.xml"}}, "feedUrl"},
      {{{"feedUrl", "https://h/a.xml"}}, {{"feedUrl", "https://h:8443/a.xml"}}, "feedUrl"},
      {{{"feedUrl", "https://h/a.xml"}}, {{"feedUrl", "https://h.evil.example/a.xml"}}, "feedUrl"},
      {{{"feedUrl", "https://"}}, {{"feedUrl", "https://"}}, std::nullopt},
      {{{"feedUrl", 1}}, {{"feedUrl", "1"}}, "feedUrl"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(changed_address(c.before, c.after), c.changed) << c.before << " -> " << c.after;
  }
}

}  // namespace
}  // namespace kestrova::common
