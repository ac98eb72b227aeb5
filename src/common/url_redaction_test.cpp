#include "common/url_redaction.h"

#include <gtest/gtest.h>

namespace kestrova::common {
namespace {

TEST(UrlRedactionTest, HidesPasswordsAndKeyParametersOnly) {
  const struct {
    std::string url;
    std::string shown;
  } cases[] = {
      {"https://feed.example/f.xml", "https://feed.example/f.xml"},
      {"https://user:s3cret@feed.example/f.xml", "https://user:********@feed.example/f.xml"},
      // A user name alone is not a secret; an empty password has nothing to hide.
      {"https://user@feed.example/f.xml", "https://user@feed.example/f.xml"},
      {"https://user:@feed.example/", "https://user:@feed.example/"},
      // Everything up to the last '@' of the authority, whichever a parser
      // takes for the end of the user info.
      {"http://u:p@ss@h:8080/x", "http://u:********@h:8080/x"},
      // An '@' in the path or query is not user info.
      {"http://h/@me?x=a@b", "http://h/@me?x=a@b"},
      {"user:pw@h/feed", "user:********@h/feed"},
      {"https://h/f?apikey=K1&x=1&API_KEY=K2&Key=K3&token=K4&password=K5&keys=no",
       "https://h/f?apikey=********&x=1&API_KEY=********&Key=********&token=********"
       "&password=********&keys=no"},
      {"https://h/f?api%5Fkey=K&token=&token", "https://h/f?api%5Fkey=********&token=&token"},
      // The fragment is never sent and is left alone.
      {"https://h/f?x=1#token=T", "https://h/f?x=1#token=T"},
      {"https://h/f#?token=T", "https://h/f#?token=T"},
      {"https://a:b@h/f?key=v#k", "https://a:********@h/f?key=********#k"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.url), c.shown) << c.url;
  EXPECT_EQ(redact_url("http://a:b@h/?token=t", "xxxxx"), "http://a:xxxxx@h/?token=xxxxx");
}

TEST(UrlRedactionTest, MaskedSecretsComeBackFromTheStoredAddress) {
  const std::string stored = "https://user:pa%3Ass@h/f.xml?apikey=K1&x=1&token=T";
  const struct {
    std::string received;
    bool masked;
    std::string restored;
  } cases[] = {
      {redact_url(stored), true, stored},
      // A changed path or other parameter keeps the secrets.
      {"https://user:********@h/g.xml?x=2&token=********", true,
       "https://user:pa%3Ass@h/g.xml?x=2&token=T"},
      {"https://user:new@h/f.xml?apikey=********", true, "https://user:new@h/f.xml?apikey=K1"},
      // A mask with nothing stored for it stays.
      {"https://h/f.xml?key=********", true, "https://h/f.xml?key=********"},
      {"https://h/f.xml?x=********", false, "https://h/f.xml?x=********"},
      {"https://h/f.xml?apikey=K9", false, "https://h/f.xml?apikey=K9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_masked_secrets(c.received), c.masked) << c.received;
    EXPECT_EQ(restore_masked_secrets(c.received, stored), c.restored) << c.received;
  }
}

TEST(UrlRedactionTest, OriginIsWhereTheClientConnects) {
  const struct {
    std::string url;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://Feed.Example/f.xml?apikey=1", "https://feed.example:443"},
      {"HTTP://feed.example:80/", "http://feed.example:80"},
      {"http://feed.example:8080", "http://feed.example:8080"},
      {"feed.example/f.xml", "http://feed.example:80"},
      {"http://user:pw@feed.example/", "http://feed.example:80"},
      {"http://good.example:80@evil.example/", "http://evil.example:80"},
      {"http://[::1]:9/x", "http://[::1]:9"},
      {"", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace kestrova::common
