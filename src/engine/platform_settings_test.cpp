#include "engine/platform_settings.h"

#include <gtest/gtest.h>

namespace kestrova::engine {
namespace {

TEST(PlatformSettingsTest, IntegrationMembersWinAndBadConfigsGiveNothing) {
  struct Case {
    std::optional<std::string> platform;
    std::optional<std::string> integration;
    nlohmann::json want;
  };
  const Case cases[] = {
      {R"({"baseUrl":"http://a","chunkSize":5})",
       R"({"chunkSize":20,"x":true})",
       {{"baseUrl", "http://a"}, {"chunkSize", 20}, {"x", true}}},
      {R"({"baseUrl":"http://a"})", std::nullopt, {{"baseUrl", "http://a"}}},
      {R"({"baseUrl":"http://a"})", "not json", {{"baseUrl", "http://a"}}},
      {"", R"(["an","array"])", nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merged_settings(c.platform, c.integration), c.want) << c.platform.value_or("<null>");
  }
}

TEST(PlatformSettingsTest, AnotherAddressNeedsItsOwnCredential) {
  const std::string presta = R"({"baseUrl":"http://shop.example","apiKey":"K"})";
  const std::string idosell = R"({"domain":"shop.example","token":"T"})";
  struct Case {
    std::optional<std::string> platform;
    std::optional<std::string> integration;
    std::string error;  // "" when the run may go on
  };
  const Case cases[] = {
      {presta, R"({"chunkSize":5})", ""},
      {presta, std::nullopt, ""},
      {presta, R"({"baseUrl":"http://shop.example"})", ""},
      {presta, R"({"baseUrl":"http://elsewhere.example","apiKey":"own"})", ""},
      {presta, R"({"baseUrl":"http://elsewhere.example"})",
       "integration config sets baseUrl for the platform but not its own apiKey: the platform's "
       "apiKey is only sent to the platform's own address"},
      {presta, R"({"baseUrl":"http://elsewhere.example","apiKey":""})",
       "integration config sets baseUrl for the platform but not its own apiKey: the platform's "
       "apiKey is only sent to the platform's own address"},
      {idosell, R"({"domain":"elsewhere.example"})",
       "integration config sets domain for the platform but not its own token: the platform's "
       "token is only sent to the platform's own address"},
      {idosell, R"({"domain":"elsewhere.example","token":"own"})", ""},
      // A platform without credentials has nothing to lose.
      {R"({"baseUrl":"http://shop.example"})", R"({"baseUrl":"http://elsewhere.example"})", ""},
  };
  for (const auto& c : cases) {
    auto checked = check_credential_scope(c.platform, c.integration);
    EXPECT_EQ(checked ? "" : checked.error().message(), c.error)
        << c.integration.value_or("<null>");
  }
}

}  // namespace
}  // namespace kestrova::engine
