#include "alerts/smtp_sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "alerts/testing/fake_smtp_server.h"

namespace kestrova::alerts {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeSmtpServer;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kPassword[] = "mail-pa55";

EmailSettings settings_for(const FakeSmtpServer& server) {
  return {.enabled = true,
          .server = "127.0.0.1",
          .port = server.port(),
          .user = "shop",
          .password = kPassword,
          .sender = "shop@example.com",
          .recipients = {"owner@example.com", "staff@example.pl"}};
}

SmtpSender sender_trusting(const FakeSmtpServer& server) {
  return SmtpSender({.ca_file = server.ca_file(), .timeout = std::chrono::seconds(10)});
}

const MailText kText{
    .subject = "Kestrova: integracja \"Hurtownia Łódź → Sklep\" zakończyła się błędem",
    .body = "Zażółć gęślą jaźń.\n\nSzczegóły: http://k/integrations/1/runs/2\n"};

TEST(SmtpSenderTest, DeliversOverStartTlsAfterLoggingIn) {
  FakeSmtpServer server(FakeSmtpServer::Tls::kStartTls, "shop", kPassword);
  ASSERT_TRUE(sender_trusting(server).send(settings_for(server), kText));

  const auto mails = server.mails();
  ASSERT_EQ(mails.size(), 1u);
  const auto& mail = mails[0];
  EXPECT_TRUE(mail.over_tls);
  EXPECT_EQ(mail.login, std::string("shop:") + kPassword);
  EXPECT_EQ(mail.mail_from, "shop@example.com");
  EXPECT_THAT(mail.rcpt_to, ElementsAre("owner@example.com", "staff@example.pl"));
  EXPECT_EQ(mail.header("From"), "shop@example.com");
  EXPECT_EQ(mail.header("To"), "owner@example.com, staff@example.pl");
  EXPECT_EQ(mail.header("Content-Type"), "text/plain; charset=utf-8");
  static const std::regex kMailDate(
      R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d [+-]\d{4})");
  EXPECT_TRUE(std::regex_match(mail.header("Date"), kMailDate)) << mail.header("Date");
  EXPECT_THAT(mail.header("Message-ID"), AllOf(StartsWith("<"), HasSubstr("@example.com>")));
  EXPECT_THAT(mail.header("Subject"), AllOf(StartsWith("=?UTF-8?B?"), Not(HasSubstr("Łódź"))));
  EXPECT_EQ(mail.subject(), kText.subject);
  EXPECT_EQ(mail.body(), "Zażółć gęślą jaźń.\r\n\r\nSzczegóły: http://k/integrations/1/runs/2\r\n");
  // Nothing about the mail or the login went out before TLS began.
  const auto commands = server.commands();
  const auto tls = std::find(commands.begin(), commands.end(), "STARTTLS");
  ASSERT_NE(tls, commands.end());
  for (auto it = commands.begin(); it != tls; ++it) EXPECT_THAT(*it, StartsWith("EHLO"));
}

TEST(SmtpSenderTest, NoEncryptionNoMail) {
  struct Case {
    FakeSmtpServer::Tls tls;
    const char* reason;
  };
  for (const Case& c : {Case{FakeSmtpServer::Tls::kNotOffered, "STARTTLS not supported"},
                        Case{FakeSmtpServer::Tls::kRefused, "STARTTLS denied, code 454"}}) {
    FakeSmtpServer server(c.tls, "shop", kPassword);
    auto sent = sender_trusting(server).send(settings_for(server), kText);
    ASSERT_FALSE(sent) << c.reason;
    EXPECT_THAT(sent.error().message(), AllOf(HasSubstr(c.reason), Not(HasSubstr(kPassword))));
    EXPECT_THAT(server.mails(), IsEmpty());
    for (const std::string& command : server.commands()) {
      EXPECT_THAT(command, AllOf(Not(StartsWith("AUTH")), Not(StartsWith("MAIL")))) << c.reason;
    }
  }
}

TEST(SmtpSenderTest, RefusalsAreReportedWithoutThePassword) {
  FakeSmtpServer server(FakeSmtpServer::Tls::kStartTls, "shop", "another-password");
  auto wrong_login = sender_trusting(server).send(settings_for(server), kText);
  ASSERT_FALSE(wrong_login);
  EXPECT_THAT(wrong_login.error().message(),
              AllOf(StartsWith("SMTP 127.0.0.1:"), Not(HasSubstr(kPassword))));

  // A certificate nobody vouches for is not trusted.
  FakeSmtpServer stranger(FakeSmtpServer::Tls::kStartTls);
  EmailSettings email = settings_for(stranger);
  email.user = "";
  auto untrusted = SmtpSender({.timeout = std::chrono::seconds(10)}).send(email, kText);
  ASSERT_FALSE(untrusted);
  EXPECT_THAT(stranger.mails(), IsEmpty());
}

}  // namespace
}  // namespace kestrova::alerts
