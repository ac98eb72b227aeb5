/*
 * Checks the exact sentences settings_problem returns and the boundaries of is_mail_address. The
 * first test starts each case from the settings usable() returns and applies one change, so the
 * expected sentence can be traced to that change. The second runs lists of good and bad addresses.
 */
#include "alerts/settings_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace kestrova::alerts {
namespace {

// Leaves the port and language at their defaults, 587 and "pl", which pass, so these settings give
// no problem until a case alters them.
AlertSettings usable() {
  return {.webhook = {.enabled = true, .url = "https://hooks.example.com/kestrova"},
          .email = {.enabled = true,
                    .server = "smtp.example.com",
                    .sender = "shop@example.com",
                    .recipients = {"owner@example.com"}}};
}

// The cases cover both sides of the enabled switches: a disabled section may hold nonsense, but a
// bad port is reported even with e-mail off. Sentences are compared whole, including the offending
// address where it is quoted.
TEST(SettingsCheckTest, ProblemsAreNamedForTheOwner) {
  struct Case {
    const char* name;
    // Edits a fresh copy of the usable settings in place, and may replace a section or the whole
    // value.
    std::function<void(AlertSettings&)> change;
    // The sentence expected, or nullopt when the changed settings must be accepted.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"usable", [](AlertSettings&) {}, std::nullopt},
      {"nothing enabled, nothing filled in", [](AlertSettings& s) { s = {}; }, std::nullopt},
      {"webhook address of another scheme",
       [](AlertSettings& s) { s.webhook.url = "ftp://hooks.example.com"; },
       "Webhook URL must be an http:// or https:// address"},
      {"webhook address without a host", [](AlertSettings& s) { s.webhook.url = "https://"; },
       "Webhook URL must be an http:// or https:// address"},
      {"webhook address with a line break",
       [](AlertSettings& s) { s.webhook.url = "https://h.example.com/\r\nX: y"; },
       "Webhook URL must be an http:// or https:// address"},
      {"disabled webhook is not checked",
       [](AlertSettings& s) { s.webhook = {.enabled = false, .url = "nonsense"}; }, std::nullopt},
      {"port zero", [](AlertSettings& s) { s.email.port = 0; },
       "SMTP port must be between 1 and 65535"},
      {"port too large, e-mail off",
       [](AlertSettings& s) {
         s.email.enabled = false;
         // The first value past the largest port, 65535.
         s.email.port = 65536;
       },
       "SMTP port must be between 1 and 65535"},
      {"no server", [](AlertSettings& s) { s.email.server = ""; }, "SMTP server is required"},
      {"server with a path", [](AlertSettings& s) { s.email.server = "smtp.example.com/x"; },
       "SMTP server must be a host name or an IP address"},
      {"server as an IPv6 literal", [](AlertSettings& s) { s.email.server = "[::1]"; },
       std::nullopt},
      {"no sender", [](AlertSettings& s) { s.email.sender = ""; }, "Sender address is required"},
      {"sender with a display name",
       [](AlertSettings& s) { s.email.sender = "Shop <shop@example.com>"; },
       "Sender address is not a valid e-mail address: Shop <shop@example.com>"},
      {"no recipients", [](AlertSettings& s) { s.email.recipients.clear(); },
       "At least one recipient is required"},
      {"a recipient with a line break",
       [](AlertSettings& s) { s.email.recipients.push_back("a@b.pl\r\nRCPT TO:<x@y.pl>"); },
       "Recipient is not a valid e-mail address: a@b.pl\r\nRCPT TO:<x@y.pl>"},
      {"unknown language", [](AlertSettings& s) { s.email.language = "de"; },
       "Language must be pl or en"},
      {"disabled e-mail is not checked",
       [](AlertSettings& s) { s.email = {.enabled = false, .sender = "not an address"}; },
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that no change leaks into the next.
    AlertSettings settings = usable();
    c.change(settings);
    // The case name is printed on failure, since the loop gives the same source line for each
    // case.
    EXPECT_EQ(settings_problem(settings), c.want) << c.name;
  }
}

TEST(SettingsCheckTest, MailAddresses) {
  // Covers a short address, a plus sign with a hyphenated domain of several labels, and an
  // apostrophe in the local part.
  for (const char* good : {"a@b.pl", "jan.kowalski+alerty@sklep-ab.com.pl", "o'neil@x.io"}) {
    EXPECT_TRUE(is_mail_address(good)) << good;
  }
  // Covers missing parts, a doubled "@", misplaced dots, a label starting with a hyphen, quoting,
  // angle brackets, a non-ASCII letter and a trailing line break. The last matters because the
  // address is later placed in SMTP commands and mail headers.
  for (const char* bad :
       {"", "a", "@b.pl", "a@", "a@@b.pl", "a b@c.pl", ".a@b.pl", "a..b@c.pl", "a@-b.pl", "a@b..pl",
        "\"a\"@b.pl", "a@b.pl>", "<a@b.pl>", "ą@b.pl", "a@b.pl\n"}) {
    EXPECT_FALSE(is_mail_address(bad)) << bad;
  }
}

}  // namespace
}  // namespace kestrova::alerts
