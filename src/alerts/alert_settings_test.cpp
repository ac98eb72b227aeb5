/*
 * Runs the alert settings through a temporary catalogue to check the defaults, the round trip and
 * how damaged values are read. The fixture wraps read_alert_settings and write_alert_settings in a
 * catalogue run, and stored_text looks at the raw row behind them. That raw view is what shows
 * that secrets are sealed, since a round trip alone would also pass with plain text.
 */
#include "alerts/alert_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/testing/flip_sealer.h"
#include "catalogue/testing/temp_catalogue.h"

namespace kestrova::alerts {
namespace {

using catalogue::testing::FlipSealer;

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class AlertSettingsTest : public ::testing::Test {
 protected:
  Result<AlertSettings> read() { return catalogue_.db->run(read_alert_settings); }
  Status write(const AlertSettings& settings) {
    return catalogue_.db->run(
        [&](catalogue::Conn& conn) { return write_alert_settings(conn, settings); });
  }
  std::string stored_text() {
    return catalogue_.db
        ->run([](catalogue::Conn& conn) {
          return conn.query_value<std::string>("SELECT value FROM settings WHERE key = 'alerts'");
        })
        .value_or("<none>");
  }

  // Declared before catalogue_, which is given its address: members are destroyed in reverse
  // order, so the sealer outlives the catalogue.
  FlipSealer sealer_;
  catalogue::testing::TempCatalogue catalogue_{&sealer_};
};

TEST_F(AlertSettingsTest, NothingIsEnabledUntilSaved) {
  auto settings = read();
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(*settings, AlertSettings{});
  // The comparison above would hold for whatever defaults the struct has; these two lines pin the
  // actual values.
  EXPECT_EQ(settings->email.port, 587);
  EXPECT_EQ(settings->email.language, "pl");
}

TEST_F(AlertSettingsTest, SecretsAreSealedAtRestAndOpenWhenRead) {
  const AlertSettings saved{
      .webhook = {.enabled = true, .url = "https://hooks.example.com/k", .secret = "hook-s3cret"},
      .email = {.enabled = true,
                .server = "smtp.example.com",
                .port = 465,
                .user = "shop",
                .password = "mail-pa55",
                .sender = "shop@example.com",
                .recipients = {"owner@example.com", "staff@example.com"},
                .language = "en"}};
  ASSERT_TRUE(write(saved));
  EXPECT_EQ(read(), saved);
  // The row must lack both plain secrets and carry the sealed prefix on both members.
  EXPECT_THAT(stored_text(),
              AllOf(Not(HasSubstr("hook-s3cret")), Not(HasSubstr("mail-pa55")),
                    HasSubstr(R"("secret":"enc:v1:)"), HasSubstr(R"("password":"enc:v1:)")));

  // Saving again replaces the one row.
  AlertSettings changed = saved;
  changed.webhook.enabled = false;
  // An emptied password must come back empty and not as the earlier one.
  changed.email.password = "";
  ASSERT_TRUE(write(changed));
  EXPECT_EQ(read(), changed);
}

TEST_F(AlertSettingsTest, ASecretThatCannotBeOpenedReadsEmptyAndIsNotLogged) {
  // Inserts the JSON directly, because write_alert_settings would seal the password and write the
  // port as a number.
  ASSERT_TRUE(catalogue_.db->run([](catalogue::Conn& conn) {
    return conn.execute(
        "INSERT INTO settings (key, value) VALUES ('alerts', ?)",
        catalogue::Blob{
            R"({"webhook":{"enabled":true,"url":"http://h","secret":"enc:v1:bm9wZQ=="},)"
            R"("email":{"port":"25","password":"plain-old"}})"});
  }));
  auto settings = read();
  ASSERT_TRUE(settings) << settings.error().message();
  // One unreadable secret must not cost the rest of its section.
  EXPECT_TRUE(settings->webhook.enabled);
  EXPECT_EQ(settings->webhook.secret, "");
  EXPECT_EQ(settings->email.password, "plain-old") << "a value saved before sealing";
  EXPECT_EQ(settings->email.port, 587) << "a member of the wrong type reads as its default";
  // The warning has to name the secret without quoting its stored text.
  EXPECT_THAT(
      catalogue_.sink->messages(),
      Contains(AllOf(HasSubstr("webhook secret cannot be unsealed"), Not(HasSubstr("bm9wZQ")))));
}

}  // namespace
}  // namespace kestrova::alerts
