/*
 * Turns one alert into the form its channel takes, a JSON document or a mail text, and hands it to
 * that channel's sender for a single try. Failures come back to the caller as a Status.
 */
#include "alerts/alert_channels.h"

namespace kestrova::alerts {

const char* channel_text(Channel channel) {
  return channel == Channel::kWebhook ? "webhook" : "email";
}

std::vector<Channel> enabled_channels(const AlertSettings& settings) {
  std::vector<Channel> channels;
  if (settings.webhook.enabled) channels.push_back(Channel::kWebhook);
  if (settings.email.enabled) channels.push_back(Channel::kEmail);
  return channels;
}

AlertChannels::AlertChannels(const SenderOptions& options) : webhook_(options), smtp_(options) {}

Status AlertChannels::send(Channel channel, const AlertSettings& settings, const Alert& alert,
                           const StopTest& stopped) const {
  if (channel == Channel::kWebhook) {
    auto document = webhook_document(alert);
    // Without a document there is nothing to post, so the webhook sender is not called at all.
    if (!document) return fail_wrap("failed to write the alert", document.error());
    return webhook_.send(settings.webhook, *document, stopped);
  }
  return smtp_.send(settings.email, mail_text(alert, settings.email.language), stopped);
}

}  // namespace kestrova::alerts
