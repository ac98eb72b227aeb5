#pragma once
// Delivers an alert's JSON document to the owner's webhook: one POST, any 2xx
// answer is delivery. Redirects are not followed (a 3xx fails), so the secret
// only ever reaches the address the owner saved. Failures never carry the secret; the address shows
// with its own secrets (user info, key parameters) redacted.
//
// Thread safety: send() may be called from several threads at once.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "alerts/alert_settings.h"
#include "common/error.h"
#include "common/http_client.h"

namespace kestrova::alerts {

// Header that carries the webhook's secret, for the receiver to check.
inline constexpr std::string_view kSecretHeader = "X-Kestrova-Secret";

// Asked while a delivery lasts; true abandons it (the program is stopping).
using StopTest = std::function<bool()>;

struct SenderOptions {
  // PEM bundle trusted besides the system store (TLS_CA_FILE).
  std::filesystem::path ca_file{};
  // Longest a single delivery may take.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

class WebhookSender {
 public:
  explicit WebhookSender(const SenderOptions& options);

  Status send(const WebhookSettings& webhook, std::string_view document,
              const StopTest& stopped = {}) const;

 private:
  common::HttpClient client_;
};

}  // namespace kestrova::alerts
