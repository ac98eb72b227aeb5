#pragma once
// The ways an alert leaves: the webhook and e-mail, each sent once per call.
// The dispatcher retries; the settings screen's test does not.
//
// Thread safety: send() may be called from several threads at once.

#include <string_view>
#include <vector>

#include "alerts/alert_message.h"
#include "alerts/alert_settings.h"
#include "alerts/smtp_sender.h"
#include "alerts/webhook_sender.h"
#include "common/error.h"

namespace kestrova::alerts {

enum class Channel { kWebhook, kEmail };

// "webhook" or "email".
const char* channel_text(Channel channel);

// The channels the settings enable: the webhook first, then e-mail.
std::vector<Channel> enabled_channels(const AlertSettings& settings);

class AlertChannels {
 public:
  explicit AlertChannels(const SenderOptions& options);

  // Sends `alert` once on `channel` as `settings` describe it. An error
  // never carries the webhook secret or the mail password.
  Status send(Channel channel, const AlertSettings& settings, const Alert& alert,
              const StopTest& stopped = {}) const;

 private:
  WebhookSender webhook_;
  SmtpSender smtp_;
};

}  // namespace kestrova::alerts
