#pragma once
// Where alerts about runs go: a webhook and e-mail, as the owner set them.
// The document is one row of `settings` (key "alerts"); the webhook secret
// and the mail password are sealed there like every other credential.

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/db.h"
#include "common/error.h"

namespace kestrova::alerts {

inline constexpr std::string_view kAlertSettingsKey = "alerts";
inline constexpr int kDefaultSmtpPort = 587;

struct WebhookSettings {
  bool enabled = false;
  std::string url{};
  std::string secret{};  // sent as X-Kestrova-Secret when not empty

  friend bool operator==(const WebhookSettings&, const WebhookSettings&) = default;
};

struct EmailSettings {
  bool enabled = false;
  std::string server{};
  int port = kDefaultSmtpPort;
  std::string user{};  // no login when empty
  std::string password{};
  std::string sender{};
  std::vector<std::string> recipients{};
  std::string language = "pl";  // "pl" or "en"

  friend bool operator==(const EmailSettings&, const EmailSettings&) = default;
};

struct AlertSettings {
  WebhookSettings webhook{};
  EmailSettings email{};

  friend bool operator==(const AlertSettings&, const AlertSettings&) = default;
};

// The stored settings with their secrets opened; the defaults (nothing
// enabled) when none were saved. A stored member of the wrong type reads as
// its default; a secret that cannot be opened reads as "" with a warning in
// the process log, never the value.
Result<AlertSettings> read_alert_settings(catalogue::Conn& conn);

// Replaces the stored settings, secrets sealed.
Status write_alert_settings(catalogue::Conn& conn, const AlertSettings& settings);

}  // namespace kestrova::alerts
