#include "alerts/webhook_sender.h"

#include <fmt/format.h>

#include "common/url_redaction.h"

namespace kestrova::alerts {

namespace {

constexpr int kFirstFailure = 300;

}  // namespace

WebhookSender::WebhookSender(const SenderOptions& options)
    : client_(common::HttpClientOptions{.timeout = options.timeout,
                                        .connect_timeout = options.timeout,
                                        .ca_file = options.ca_file,
                                        // An answer is only ever looked at for its status.
                                        .max_body_size = std::size_t{64} << 10,
                                        // The secret header would follow a redirect to
                                        // wherever it points.
                                        .follow_redirects = false}) {}

Status WebhookSender::send(const WebhookSettings& webhook, std::string_view document,
                           const StopTest& stopped) const {
  common::HttpRequest request{.method = "POST", .url = webhook.url, .body = std::string(document)};
  request.headers.push_back({"Content-Type", "application/json"});
  if (!webhook.secret.empty())
    request.headers.push_back({std::string(kSecretHeader), webhook.secret});
  request.is_stopped = stopped;
  auto answered = client_.send(request);
  if (!answered) return fail(answered.error());
  if (answered->status < 200 || answered->status >= kFirstFailure) {
    return fail(fmt::format("the webhook {} answered {}", common::redact_url(webhook.url),
                            answered->status_text()));
  }
  return {};
}

}  // namespace kestrova::alerts
