#include "api/secret_mask.h"

#include <gtest/gtest.h>

namespace kestrova::api {
namespace {

TEST(SecretMaskTest, ShowsNonEmptyTextCredentialsAsTheMask) {
  const struct {
    std::optional<std::string> stored;
    std::optional<std::string> shown;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"null", "null"},
      {"not json", "not json"},
      // Broken UTF-8 is repaired as the writer would, and then masked.
      {"{\"token\":\"t0k\xff\"}", R"({"token":"********"})"},
      {"[1,2]", "[1,2]"},
      // Nothing to hide: the stored text as it is, number texts included.
      {R"({"b":1.50,"a":"x"})", R"({"b":1.50,"a":"x"})"},
      {R"({"token":"","password":7,"apiKey":null})", R"({"token":"","password":7,"apiKey":null})"},
      {R"({"domain":"d","token":"t0k","nested":{"password":"p"}})",
       R"({"domain":"d","token":"********","nested":{"password":"p"}})"},
      {R"({"password":"p","apiKey":"k","Token":"kept"})",
       R"({"password":"********","apiKey":"********","Token":"kept"})"},
      // The feed address shows without its password and keys.
      {R"({"feedUrl":"https://u:pw@h/f.xml?apikey=K&x=1","n":1})",
       R"({"feedUrl":"https://u:********@h/f.xml?apikey=********\u0026x=1","n":1})"},
      {R"({"feedUrl":"https://h/f.xml?x=1"})", R"({"feedUrl":"https://h/f.xml?x=1"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_secrets(c.stored), c.shown) << c.stored.value_or("NULL");
  }
}

TEST(SecretMaskTest, TheMaskSentBackKeepsTheStoredCredential) {
  const std::optional<std::string> stored = R"({"token":"old","password":"secret"})";
  const struct {
    std::string received;
    std::string kept;
  } cases[] = {
      {R"({"token":"********","password":"********","apiKey":"********"})",
       R"({"apiKey":"********","password":"secret","token":"old"})"},
      {R"({"token":"new","password":""})", R"({"password":"","token":"new"})"},
      {R"({"other":"********"})", R"({"other":"********"})"},
  };
  for (const auto& c : cases) {
    std::optional<nlohmann::json> received = nlohmann::json::parse(c.received);
    EXPECT_EQ(keep_stored_secrets(received, stored), std::nullopt) << c.received;
    EXPECT_EQ(received->dump(), c.kept) << c.received;
  }

  std::optional<nlohmann::json> absent;
  EXPECT_EQ(keep_stored_secrets(absent, stored), std::nullopt);
  EXPECT_FALSE(absent);
  std::optional<nlohmann::json> nothing_stored = nlohmann::json::parse(R"({"token":"********"})");
  EXPECT_EQ(keep_stored_secrets(nothing_stored, std::nullopt), std::nullopt);
  EXPECT_EQ(nothing_stored->dump(), R"({"token":"********"})");
}

TEST(SecretMaskTest, TheMaskKeepsNothingForAnotherAddress) {
  const std::string shop = R"({"baseUrl":"http://shop.example","apiKey":"K"})";
  const std::string feed = R"({"feedUrl":"https://u:pw@feed.example/f?token=T&x=1"})";
  const struct {
    std::string stored;
    std::string received;
    std::string kept;     // after a success
    std::string refusal;  // "" for a success
  } cases[] = {
      {shop, R"({"baseUrl":"http://shop.example","apiKey":"********"})",
       R"({"apiKey":"K","baseUrl":"http://shop.example"})", ""},
      {shop, R"({"baseUrl":"http://elsewhere.example/","apiKey":"********"})", "",
       "Credential apiKey must be entered again because baseUrl changed"},
      {shop,
       R"({"baseUrl":"http://shop.example","domain":"elsewhere.example","apiKey":"********"})", "",
       "Credential apiKey must be entered again because domain changed"},
      // An address dropped and set again later must not find the key kept.
      {shop, R"({"apiKey":"********"})", "",
       "Credential apiKey must be entered again because baseUrl changed"},
      // A new credential may go anywhere; so may a mask with nothing stored.
      {shop, R"({"baseUrl":"http://elsewhere.example/","apiKey":"new","token":"********"})",
       R"({"apiKey":"new","baseUrl":"http://elsewhere.example/","token":"********"})", ""},
      // The feed keeps its secrets while its origin stays.
      {feed, R"({"feedUrl":"https://u:********@FEED.example:443/g?token=********"})",
       R"({"feedUrl":"https://u:pw@FEED.example:443/g?token=T"})", ""},
      {feed, R"({"feedUrl":"https://u:********@evil.example/f?token=********"})", "",
       "Credentials in feedUrl must be entered again because feedUrl changed"},
      {feed, R"({"feedUrl":"http://feed.example/f?token=********"})", "",
       "Credentials in feedUrl must be entered again because feedUrl changed"},
      {feed, R"({"feedUrl":"https://evil.example/f?token=new"})",
       R"({"feedUrl":"https://evil.example/f?token=new"})", ""},
  };
  for (const auto& c : cases) {
    std::optional<nlohmann::json> received = nlohmann::json::parse(c.received);
    const nlohmann::json sent = *received;
    auto refused = keep_stored_secrets(received, c.stored);
    EXPECT_EQ(refused.value_or(""), c.refusal) << c.received;
    if (refused) {
      EXPECT_EQ(*received, sent) << c.received;
    } else {
      EXPECT_EQ(received->dump(), c.kept) << c.received;
    }
  }
}

}  // namespace
}  // namespace kestrova::api
