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
    keep_stored_secrets(received, stored);
    EXPECT_EQ(received->dump(), c.kept) << c.received;
  }

  std::optional<nlohmann::json> absent;
  keep_stored_secrets(absent, stored);
  EXPECT_FALSE(absent);
  std::optional<nlohmann::json> nothing_stored = nlohmann::json::parse(R"({"token":"********"})");
  keep_stored_secrets(nothing_stored, std::nullopt);
  EXPECT_EQ(nothing_stored->dump(), R"({"token":"********"})");
}

}  // namespace
}  // namespace kestrova::api
