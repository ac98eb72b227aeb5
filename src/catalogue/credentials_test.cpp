#include "catalogue/credentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalogue/record_ops.h"
#include "catalogue/testing/flip_sealer.h"
#include "catalogue/testing/temp_catalogue.h"

namespace kestrova::catalogue {
namespace {

using testing::FlipSealer;

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class CredentialsTest : public ::testing::Test {
 protected:
  std::string stored_config(std::string_view table, std::int32_t id) {
    auto text = db_->run([&](Conn& c) {
      return c.query_value<std::string>(fmt::format("SELECT config FROM {} WHERE id = ?", table),
                                        id);
    });
    EXPECT_TRUE(text) << text.error().message();
    return text.value_or("");
  }

  void set_stored_config(std::string_view table, std::int32_t id, std::string_view config) {
    ASSERT_TRUE(db_->run([&](Conn& c) {
      return c.execute(fmt::format("UPDATE {} SET config = ? WHERE id = ?", table), Blob{config},
                       id);
    }));
  }

  FlipSealer sealer_;
  testing::TempCatalogue catalogue_{&sealer_};
  Db* db_ = catalogue_.db.get();
};

TEST_F(CredentialsTest, CredentialsAreSealedAtRestAndPlainWhenRead) {
  const std::string config =
      R"({"domain":"shop.example","token":"tok-secret","password":"","apiKey":"key-secret",)"
      R"("extra":{"password":"nested-plain"},"retries":3})";
  Platform p{.name = "p", .type = "ido-sell", .config = config};
  ASSERT_TRUE(insert(*db_, p));

  auto stored = nlohmann::ordered_json::parse(stored_config("platforms", p.id));
  std::vector<std::string> keys;
  for (const auto& [key, value] : stored.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("domain", "token", "password", "apiKey", "extra", "retries"));
  EXPECT_THAT(stored["token"].get<std::string>(), StartsWith("enc:v1:"));
  EXPECT_THAT(stored["apiKey"].get<std::string>(), StartsWith("enc:v1:"));
  EXPECT_EQ(stored["password"], "");                       // empty: nothing to hide
  EXPECT_EQ(stored["extra"]["password"], "nested-plain");  // only top-level members

  EXPECT_EQ(get<Platform>(*db_, p.id)->config, config);

  ASSERT_TRUE(db_->close());
  std::string file_bytes = kestrova::testing::read_file(catalogue_.dir / "k.db") +
                           kestrova::testing::read_file(catalogue_.dir / "k.db-wal");
  EXPECT_THAT(file_bytes, AllOf(HasSubstr("shop.example"), Not(HasSubstr("tok-secret")),
                                Not(HasSubstr("key-secret"))));
}

TEST_F(CredentialsTest, LegacyPlainValueIsReadAsIsAndSealedOnTheNextWrite) {
  Wholesaler w{.name = "w", .type = "subiekt_gt_mssql", .config = R"({"password":"x"})"};
  ASSERT_TRUE(insert(*db_, w));
  set_stored_config("wholesalers", w.id, R"({"server":"s","password":"old-plain"})");

  auto read = get<Wholesaler>(*db_, w.id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->config, R"({"server":"s","password":"old-plain"})");

  ASSERT_TRUE(update(*db_, *read));
  EXPECT_THAT(stored_config("wholesalers", w.id), Not(HasSubstr("old-plain")));
  EXPECT_EQ(get<Wholesaler>(*db_, w.id)->config, R"({"server":"s","password":"old-plain"})");
}

TEST_F(CredentialsTest, FeedAddressIsSealedAndAnOldPlainOneStillReads) {
  const std::string feed = "https://user:feed-pass@feed.example/f.xml?apikey=feed-key";
  Wholesaler sealed{
      .name = "sealed", .type = "aw_narzedzia_xml", .config = R"({"feedUrl":")" + feed + R"("})"};
  ASSERT_TRUE(insert(*db_, sealed));
  EXPECT_THAT(stored_config("wholesalers", sealed.id),
              AllOf(StartsWith(R"({"feedUrl":"enc:v1:)"), Not(HasSubstr("feed.example"))));
  EXPECT_EQ(get<Wholesaler>(*db_, sealed.id)->config, sealed.config);

  Wholesaler old{.name = "old", .type = "aw_narzedzia_xml", .config = "{}"};
  ASSERT_TRUE(insert(*db_, old));
  const std::string plain = R"({"feedUrl":")" + feed + R"(","n":1})";
  set_stored_config("wholesalers", old.id, plain);
  auto read = get<Wholesaler>(*db_, old.id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->config, plain);
  ASSERT_TRUE(update(*db_, *read));
  EXPECT_THAT(stored_config("wholesalers", old.id),
              AllOf(Not(HasSubstr("feed-pass")), Not(HasSubstr("feed-key"))));
  EXPECT_EQ(get<Wholesaler>(*db_, old.id)->config, plain);
}

TEST_F(CredentialsTest, ValueThatCannotBeOpenedReadsEmptyWithAWarning) {
  Integration i{.name = "i", .config = R"({"token":"t"})"};
  ASSERT_TRUE(db_->run([](Conn& c) {
    return c.exec(
        "INSERT INTO wholesalers (id, name) VALUES (1, 'w');"
        "INSERT INTO platforms (id, name) VALUES (1, 'p')");
  }));
  i.wholesaler_id = 1;
  i.platform_id = 1;
  ASSERT_TRUE(insert(*db_, i));
  // Valid base64 of bytes that were never sealed with this key.
  const std::string tampered = "enc:v1:dGFtcGVyZWQtdG9rZW4=";
  set_stored_config("integrations", i.id, R"({"token":")" + tampered + R"(","mode":1})");

  EXPECT_EQ(get<Integration>(*db_, i.id)->config, R"({"token":"","mode":1})");
  auto messages = catalogue_.sink->messages();
  ASSERT_EQ(messages.size(), 2U);  // the connection line, then the warning
  EXPECT_THAT(messages[1],
              AllOf(HasSubstr("\"token\""), HasSubstr("integrations row 1"),
                    Not(HasSubstr("dGFtcGVyZWQtdG9rZW4")), Not(HasSubstr("tampered"))));
}

TEST(SealCredentialsTest, LeavesWhatItMustNotTouchByteForByte) {
  FlipSealer sealer;
  const std::optional<std::string> unchanged[] = {
      std::nullopt,
      "",
      "not json {",
      "null",
      R"(["token"])",
      R"({ "token": "enc:v1:U0VBTEVE", "password": "" })",  // already sealed, spacing kept
      R"({"token":5,"apiKey":null})",
  };
  for (const auto& config : unchanged) {
    auto sealed = seal_credentials(config, &sealer);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, config) << config.value_or("<null>");
  }
  auto sealed = seal_credentials(R"({"token":"abc"})", &sealer);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(seal_credentials(sealed.value(), &sealer).value(), *sealed);
}

}  // namespace
}  // namespace kestrova::catalogue
