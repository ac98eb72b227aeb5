#include "api/handlers/alerts_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "alerts/alert_settings.h"
#include "alerts/testing/fake_smtp_server.h"
#include "api/testing/answer.h"
#include "api/testing/test_http_server.h"
#include "catalogue/testing/temp_catalogue.h"
#include "support/fake_http_server.h"

namespace kestrova::api::handlers {
namespace {

using alerts::testing::FakeSmtpServer;
using kestrova::testing::FakeHttpServer;
using nlohmann::json;
using testing::Answer;
using testing::error_body;
using ::testing::HasSubstr;

class AlertRoutesTest : public ::testing::Test {
 protected:
  AlertRoutesTest() {
    Router api;
    register_alert_routes(api, {.db = *catalogue_.db,
                                .console_url = "http://shop-pc:8765",
                                .tls_ca_file = smtp_.ca_file().string(),
                                .test_timeout = std::chrono::seconds(5)});
    root_.mount("/api", std::move(api));
    server_ = std::make_unique<testing::TestHttpServer>(root_);
  }

  Answer get() { return answer(server_->client()->Get("/api/alerts")); }
  Answer post(const std::string& path, const std::string& body = "") {
    return answer(server_->client()->Post(path, body, "application/json"));
  }
  Answer update(const json& body) { return post("/api/alerts/update", body.dump()); }

  alerts::AlertSettings stored() { return catalogue_.db->run(alerts::read_alert_settings).value(); }

  static Answer answer(const httplib::Result& result) {
    if (!result) {
      ADD_FAILURE() << "no answer: " << httplib::to_string(result.error());
      return {};
    }
    return {result->status, result->body, result->get_header_value("Content-Type")};
  }

  // A document as the console sends it.
  json settings(std::string webhook_url, std::string secret = "") {
    return {{"webhook", {{"enabled", true}, {"url", webhook_url}, {"secret", secret}}},
            {"email",
             {{"enabled", false},
              {"server", "smtp.example.com"},
              {"port", 587},
              {"user", "shop"},
              {"password", "mail-pa55"},
              {"sender", "shop@example.com"},
              {"recipients", {"owner@example.com"}},
              {"language", "en"}}}};
  }

  FakeHttpServer receiver_;
  FakeSmtpServer smtp_{FakeSmtpServer::Tls::kStartTls, "shop", "mail-pa55"};
  catalogue::testing::TempCatalogue catalogue_;
  Router root_;
  std::unique_ptr<testing::TestHttpServer> server_;  // last: stops before the router goes
};

TEST_F(AlertRoutesTest, NothingIsSetAtFirst) {
  const Answer answer = get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body,
            R"({"webhook":{"enabled":false,"url":"","secret":""},)"
            R"("email":{"enabled":false,"server":"","port":587,"user":"","password":"",)"
            R"("sender":"","recipients":[],"language":"pl"},"console_url":"http://shop-pc:8765"})"
            "\n");
}

TEST_F(AlertRoutesTest, SecretsAreMaskedAndTheMaskKeepsThem) {
  const Answer saved =
      update(settings("https://hooks.example.com/k?token=url-s3cret", "hook-s3cret"));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, get().body);
  const json shown = saved.json();
  EXPECT_EQ(shown["webhook"]["secret"], "********");
  EXPECT_EQ(shown["webhook"]["url"], "https://hooks.example.com/k?token=********");
  EXPECT_EQ(shown["email"]["password"], "********");
  EXPECT_EQ(shown["email"]["recipients"], json::array({"owner@example.com"}));

  // The document sent back as shown (with a change elsewhere) keeps them.
  json again = shown;
  again.erase("console_url");
  again["email"]["language"] = "pl";
  ASSERT_EQ(update(again).status, 200);
  const alerts::AlertSettings kept = stored();
  EXPECT_EQ(kept.webhook.secret, "hook-s3cret");
  EXPECT_EQ(kept.webhook.url, "https://hooks.example.com/k?token=url-s3cret");
  EXPECT_EQ(kept.email.password, "mail-pa55");
  EXPECT_EQ(kept.email.language, "pl");

  // Empty clears them.
  again["webhook"]["secret"] = "";
  again["email"]["password"] = "";
  ASSERT_EQ(update(again).status, 200);
  EXPECT_EQ(stored().webhook.secret, "");
  EXPECT_EQ(stored().email.password, "");
}

TEST_F(AlertRoutesTest, AMaskIsNotKeptForAnotherPlace) {
  ASSERT_EQ(update(settings("https://hooks.example.com/k", "hook-s3cret")).status, 200);
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"webhook to another host",
       [](json& body) {
         body["webhook"] = {
             {"enabled", true}, {"url", "https://evil.example.net/k"}, {"secret", "********"}};
       },
       "Webhook secret must be entered again because the webhook URL changed"},
      {"mail password to another server",
       [](json& body) {
         body["email"]["server"] = "smtp.evil.example.net";
         body["email"]["password"] = "********";
       },
       "SMTP password must be entered again because the SMTP server changed"},
      {"mail password to another port",
       [](json& body) {
         body["email"]["port"] = 2525;
         body["email"]["password"] = "********";
       },
       "SMTP password must be entered again because the SMTP server changed"},
  };
  for (const Case& c : cases) {
    json body = settings("https://hooks.example.com/k", "********");
    c.change(body);
    const Answer refused = update(body);
    EXPECT_EQ(refused.status, 400) << c.name;
    EXPECT_EQ(refused.body, error_body("VALIDATION_ERROR", c.message)) << c.name;
  }
  EXPECT_EQ(stored().webhook.secret, "hook-s3cret");
  EXPECT_EQ(stored().webhook.url, "https://hooks.example.com/k");
  EXPECT_EQ(stored().email.password, "mail-pa55");
}

TEST_F(AlertRoutesTest, InvalidSettingsAreRefusedAndNotSaved) {
  struct Case {
    std::function<void(json&)> change;
    std::string message;
  };
  const Case cases[] = {
      {[](json& body) { body["webhook"]["url"] = "hooks.example.com"; },
       "Webhook URL must be an http:// or https:// address"},
      {[](json& body) { body["email"]["port"] = 70000; }, "SMTP port must be between 1 and 65535"},
      {[](json& body) {
         body["email"]["enabled"] = true;
         body["email"]["recipients"] = json::array();
       },
       "At least one recipient is required"},
      {[](json& body) {
         body["email"]["enabled"] = true;
         body["email"]["sender"] = "";
       },
       "Sender address is required"},
      {[](json& body) {
         body["email"]["recipients"] = {"a@b.pl", 5};
       },
       "Field 'email.recipients' has wrong type (expected array of strings)"},
      {[](json& body) { body["email"]["port"] = "587"; },
       "Field 'email.port' has wrong type (expected int32)"},
      {[](json& body) { body["sms"] = true; }, R"(json: unknown field \"sms\")"},
  };
  for (const Case& c : cases) {
    json body = settings("https://hooks.example.com/k");
    c.change(body);
    const Answer refused = update(body);
    EXPECT_EQ(refused.status, 400) << c.message;
    EXPECT_EQ(refused.body, error_body("VALIDATION_ERROR", c.message));
  }
  EXPECT_EQ(stored(), alerts::AlertSettings{});
}

TEST_F(AlertRoutesTest, TestSendsOnEveryEnabledChannelAndSaysHowItWent) {
  EXPECT_EQ(post("/api/alerts/test").body,
            R"({"ok":false,"results":[],"message":"No alert channel is enabled"})"
            "\n");

  receiver_.route("POST", "/hook", [](const httplib::Request&, httplib::Response& response) {
    response.status = 204;
  });
  ASSERT_EQ(update(settings(receiver_.url("/hook"), "hook-s3cret")).status, 200);
  const Answer sent = post("/api/alerts/test");
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body, R"({"ok":true,"results":[{"channel":"webhook","ok":true,"message":"Sent"}]})"
                       "\n");
  ASSERT_EQ(receiver_.requests().size(), 1u);
  EXPECT_EQ(receiver_.requests()[0].header("X-Kestrova-Secret"), "hook-s3cret");
  const json document = json::parse(receiver_.requests()[0].body);
  EXPECT_EQ(document["event"], "test");
  EXPECT_EQ(document["url"], "http://shop-pc:8765/alerts");

  receiver_.route("POST", "/hook", [](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
  });
  const json failed = post("/api/alerts/test").json();
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["results"][0]["ok"], false);
  EXPECT_EQ(failed["results"][0]["message"],
            "the webhook " + receiver_.url("/hook") + " answered 500 Internal Server Error");
  EXPECT_EQ(receiver_.requests().size(), 2u) << "a test is sent once, without retries";
}

TEST_F(AlertRoutesTest, TestMailGoesOutOnlyOverTls) {
  json body = settings(receiver_.url("/hook"));
  body["webhook"]["enabled"] = false;
  body["email"]["enabled"] = true;
  body["email"]["server"] = "127.0.0.1";
  body["email"]["port"] = smtp_.port();
  ASSERT_EQ(update(body).status, 200);
  EXPECT_EQ(post("/api/alerts/test").body,
            R"({"ok":true,"results":[{"channel":"email","ok":true,"message":"Sent"}]})"
            "\n");
  ASSERT_EQ(smtp_.mails().size(), 1u);
  EXPECT_EQ(smtp_.mails()[0].subject(), "Kestrova: test alert");
  EXPECT_THAT(smtp_.mails()[0].body(), HasSubstr("http://shop-pc:8765/alerts"));

  FakeSmtpServer plain(FakeSmtpServer::Tls::kNotOffered, "shop", "mail-pa55");
  body["email"]["port"] = plain.port();
  body["email"]["password"] = "mail-pa55";
  ASSERT_EQ(update(body).status, 200);
  const json refused = post("/api/alerts/test").json();
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["results"][0]["channel"], "email");
  EXPECT_THAT(refused["results"][0]["message"].get<std::string>(),
              HasSubstr("STARTTLS not supported"));
  EXPECT_TRUE(plain.mails().empty());
}

}  // namespace
}  // namespace kestrova::api::handlers
