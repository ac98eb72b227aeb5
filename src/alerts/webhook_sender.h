#pragma once
// Delivers an alert's JSON document to the owner's webhook: one POST, any 2xx
// answer is delivery. Redirects are not followed (a 3xx fails), so the secret
// only ever reaches the address the owner saved. Failures never carry the secret; the address shows
// with its own secrets (user info, key parameters) redacted.
//
// Thread safety: send() may be called from several threads at once.

#include <string_view>

#include "alerts/alert_settings.h"
#include "alerts/sender_options.h"
#include "common/error.h"
#include "common/http_client.h"

namespace kestrova::alerts {

// Header that carries the webhook's secret, for the receiver to check.
inline constexpr std::string_view kSecretHeader = "X-Kestrova-Secret";

class WebhookSender {
 public:
  explicit WebhookSender(const SenderOptions& options);

  Status send(const WebhookSettings& webhook, std::string_view document,
              const StopTest& stopped = {}) const;

 private:
  common::HttpClient client_;
};

}  // namespace kestrova::alerts
