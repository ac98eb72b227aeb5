// The shops' connection checks against the fake shops: what each kind of
// answer tells the owner.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/http_client.h"
#include "shops/idosell/connection_check.h"
#include "shops/idosell/testing/fake_admin_api.h"
#include "shops/prestashop/connection_check.h"
#include "shops/prestashop/testing/fake_webservice.h"

namespace kestrova::shops {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Each row gives the settings and, where needed, an answer that replaces the fake's own, then
// names the expected code and a part of the message. A part is enough here because the
// "unreachable" message also carries a transport reason that the test does not fix.
TEST(ShopConnectionCheckTest, AnIdoSellShopIsCheckedByOneSearchWithTheKey) {
  idosell::testing::FakeAdminApi shop;
  const common::HttpClient client({.ca_file = shop.ca_file()});
  struct Case {
    const char* name;
    json settings;
    std::optional<idosell::testing::Canned> answer;
    std::string code;
    std::string message_part;
  };
  // The two 404 rows differ only in their body: an HTML page means that something else lives at
  // the address, while a JSON object means that the key worked and the search found nothing. The
  // 500 row sends "{}", also a JSON object, and must still be an error, so a JSON body alone does
  // not make the check pass.
  const Case cases[] = {
      {"the right key", shop.settings(), std::nullopt, "ok", "accepted the API key"},
      {"a wrong key",
       {{"domain", shop.domain()}, {"token", "wrong"}},
       std::nullopt,
       "refused",
       "The shop refused the API key (401)"},
      {"another site at the domain", shop.settings(),
       idosell::testing::Canned{404, "<html>Not found</html>"}, "not_found",
       "No IdoSell admin API at this address (404)"},
      {"a search that finds nothing, in JSON", shop.settings(),
       idosell::testing::Canned{404, R"({"errors":{"faultCode":2,"faultString":"none"}})"}, "ok",
       "accepted"},
      {"a shop in trouble", shop.settings(), idosell::testing::Canned{500, "{}"}, "server_error",
       "an error (500)"},
      {"no domain", {{"token", "x"}}, std::nullopt, "missing_settings", "Enter the shop domain"},
      {"nobody there",
       {{"domain", "127.0.0.1:1"}, {"token", "secret-key"}},
       std::nullopt,
       "unreachable",
       "could not be reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each row, even when the answer is nullopt, so that a canned answer from the
    // row before does not stay in force. With nullopt the fake answers by itself, which is how the
    // right and the wrong key are told apart.
    shop.set_interceptor(
        // A copy: the fake's thread may read it after the case ends.
        [answer = c.answer](const idosell::testing::Received&)
            -> std::optional<idosell::testing::Canned> { return answer; });
    const engine::CheckOutcome outcome = idosell::check_connection(client, c.settings);
    EXPECT_EQ(outcome.ok, c.code == "ok");
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_THAT(outcome.message, HasSubstr(c.message_part));
    // "secret-key" is the token of the "nobody there" row, whose message includes the transport
    // error; the key must not reach the owner's screen through it.
    EXPECT_THAT(outcome.message, Not(HasSubstr("secret-key")));
  }
  // The fake collects requests over all rows. Checking a connection must not change the shop, so
  // each one has to be a read.
  for (const auto& request : shop.requests()) EXPECT_EQ(request.method, "GET");
}

// The same scheme for the other platform, but with messages compared in full: no row here ends in
// a transport error, so each expected text is fixed.
TEST(ShopConnectionCheckTest, APrestaShopShopIsCheckedByTheListOfOneProduct) {
  prestashop::testing::FakeWebservice shop;
  const common::HttpClient client;
  struct Case {
    const char* name;
    json settings;
    std::optional<prestashop::testing::Canned> answer;
    std::string code;
    std::string message;
  };
  // A 503 has a code of its own here, "disabled", because it tells the owner to switch the
  // webservice on. The "web page" row answers 200 with broken markup, so a successful status alone
  // must not pass as a webservice.
  const Case cases[] = {
      {"the right key", shop.settings(), std::nullopt, "ok",
       "The shop accepted the webservice key"},
      {"a wrong key",
       {{"baseUrl", shop.base_url()}, {"apiKey", "wrong"}},
       std::nullopt,
       "refused",
       "The shop refused the API key (401): check the key and that the webservice is enabled"},
      {"the webservice off", shop.settings(), prestashop::testing::Canned{503, "<prestashop/>"},
       "disabled",
       "The shop's webservice is switched off (503): enable it in the shop's back office under "
       "Advanced Parameters > Webservice"},
      {"no webservice there", shop.settings(), prestashop::testing::Canned{404, "Not found"},
       "not_found", "No PrestaShop webservice at this address (404): check the shop address"},
      {"a web page", shop.settings(), prestashop::testing::Canned{200, "<html><p>x</html"},
       "unexpected_answer",
       "Something answers at this address, but not a PrestaShop webservice: check the shop "
       "address"},
      {"no key",
       {{"baseUrl", shop.base_url()}},
       std::nullopt,
       "missing_settings",
       "Enter the shop address and the webservice key first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shop.set_interceptor(
        // A copy: the fake's thread may read it after the case ends.
        [answer = c.answer](const prestashop::testing::Received&)
            -> std::optional<prestashop::testing::Canned> { return answer; });
    const engine::CheckOutcome outcome = prestashop::check_connection(client, c.settings);
    EXPECT_EQ(outcome.ok, c.code == "ok");
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.message, c.message);
  }
  for (const auto& request : shop.requests()) EXPECT_EQ(request.method, "GET");
}

}  // namespace
}  // namespace kestrova::shops
