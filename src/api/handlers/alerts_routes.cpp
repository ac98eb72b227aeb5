#include "api/handlers/alerts_routes.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "alerts/alert_channels.h"
#include "alerts/alert_settings.h"
#include "alerts/settings_check.h"
#include "api/handlers/handler_support.h"
#include "api/json_decode.h"
#include "api/json_response.h"
#include "api/secret_mask.h"
#include "common/json_writer.h"
#include "common/url_redaction.h"

namespace kestrova::api::handlers {

namespace {

using alerts::AlertSettings;

std::string masked(const std::string& secret) {
  return secret.empty() ? std::string() : std::string(kSecretMask);
}

Result<std::string> settings_document(const AlertSettings& settings,
                                      const std::string& console_url) {
  const alerts::WebhookSettings& webhook = settings.webhook;
  const alerts::EmailSettings& email = settings.email;
  common::JsonWriter out;
  out.begin_object();
  out.key("webhook").begin_object();
  out.key("enabled").boolean(webhook.enabled);
  out.key("url").string(common::redact_url(webhook.url));
  out.key("secret").string(masked(webhook.secret));
  out.end_object();
  out.key("email").begin_object();
  out.key("enabled").boolean(email.enabled);
  out.key("server").string(email.server);
  out.key("port").number(email.port);
  out.key("user").string(email.user);
  out.key("password").string(masked(email.password));
  out.key("sender").string(email.sender);
  out.key("recipients").begin_array();
  for (const std::string& recipient : email.recipients) out.string(recipient);
  out.end_array();
  out.key("language").string(email.language);
  out.end_object();
  out.key("console_url").string(console_url);
  out.end_object();
  return std::move(out).finish();
}

// The update body: the settings document as GET shows it.
struct SettingsRequest {
  AlertSettings settings;
  RawJson recipients;
  std::string console_url;  // shown by GET; sent back by clients, ignored

  std::vector<JsonField> fields() {
    alerts::WebhookSettings& webhook = settings.webhook;
    alerts::EmailSettings& email = settings.email;
    return {
        {"webhook",
         std::vector<JsonField>{
             {"enabled", &webhook.enabled}, {"url", &webhook.url}, {"secret", &webhook.secret}}},
        {"email", std::vector<JsonField>{{"enabled", &email.enabled},
                                         {"server", &email.server},
                                         {"port", &email.port},
                                         {"user", &email.user},
                                         {"password", &email.password},
                                         {"sender", &email.sender},
                                         {"recipients", &recipients},
                                         {"language", &email.language}}},
        {"console_url", &console_url},
    };
  }
};

// The recipients member: absent or null for none, else an array of texts.
std::optional<std::vector<std::string>> read_recipients(const RawJson& raw) {
  std::vector<std::string> recipients;
  if (!raw.text) return recipients;
  auto parsed = nlohmann::json::parse(*raw.text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_null()) return recipients;
  if (!parsed.is_array()) return std::nullopt;
  for (const auto& item : parsed) {
    if (!item.is_string()) return std::nullopt;
    recipients.push_back(item.get<std::string>());
  }
  return recipients;
}

bool same_origin(const std::string& a, const std::string& b) {
  const auto origin_a = common::url_origin(a);
  return origin_a && origin_a == common::url_origin(b);
}

// Puts the stored secrets back where the request carries the mask. A secret
// is only ever kept for the place it was saved for: a mask sent with a new
// webhook origin or another mail server is refused with the answer's text.
std::optional<std::string> keep_stored_secrets(AlertSettings& received,
                                               const AlertSettings& stored) {
  alerts::WebhookSettings& webhook = received.webhook;
  const bool webhook_kept = same_origin(webhook.url, stored.webhook.url);
  if (common::has_masked_secrets(webhook.url)) {
    if (!webhook_kept) return "Webhook URL secrets must be entered again because the URL changed";
    webhook.url = common::restore_masked_secrets(webhook.url, stored.webhook.url);
  }
  if (webhook.secret == kSecretMask) {
    if (!webhook_kept && !stored.webhook.secret.empty()) {
      return "Webhook secret must be entered again because the webhook URL changed";
    }
    webhook.secret = stored.webhook.secret;
  }
  alerts::EmailSettings& email = received.email;
  if (email.password == kSecretMask) {
    const bool same_server = email.server == stored.email.server && email.port == stored.email.port;
    if (!same_server && !stored.email.password.empty()) {
      return "SMTP password must be entered again because the SMTP server changed";
    }
    email.password = stored.email.password;
  }
  return std::nullopt;
}

void get_settings(catalogue::Db& db, const std::string& console_url, Response& response) {
  auto stored = db.run(alerts::read_alert_settings);
  if (!stored) return answer_catalogue_error(response, stored.error());
  write_json(response, 200, settings_document(*stored, console_url));
}

void update_settings(catalogue::Db& db, const std::string& console_url, const Request& request,
                     Response& response) {
  SettingsRequest body;
  if (!decode_json_request(request, response, body.fields())) return;
  auto recipients = read_recipients(body.recipients);
  if (!recipients) {
    return answer_validation_error(response,
                                   "Field 'email.recipients' has wrong type (expected array of "
                                   "strings)");
  }
  body.settings.email.recipients = std::move(*recipients);

  std::optional<std::string> refused;
  auto saved = db.transaction([&](catalogue::Conn& conn) -> Result<AlertSettings> {
    auto stored = alerts::read_alert_settings(conn);
    if (!stored) return fail(stored.error());
    refused = keep_stored_secrets(body.settings, *stored);
    if (!refused) refused = alerts::settings_problem(body.settings);
    // Nothing is written for a refused request; the empty transaction ends.
    if (refused) return std::move(*stored);
    if (auto written = alerts::write_alert_settings(conn, body.settings); !written) {
      return fail(written.error());
    }
    return alerts::read_alert_settings(conn);
  });
  if (refused) return answer_validation_error(response, *refused);
  if (!saved) return answer_catalogue_error(response, saved.error());
  write_json(response, 200, settings_document(*saved, console_url));
}

void test_settings(catalogue::Db& db, const alerts::AlertChannels& channels,
                   const std::string& console_url, Response& response) {
  auto stored = db.run(alerts::read_alert_settings);
  if (!stored) return answer_catalogue_error(response, stored.error());
  const std::vector<alerts::Channel> enabled = alerts::enabled_channels(*stored);
  const alerts::Alert alert = alerts::test_alert(console_url, common::now_local());

  struct ChannelResult {
    alerts::Channel channel;
    Status sent;
  };
  std::vector<ChannelResult> results;
  for (alerts::Channel channel : enabled) {
    results.push_back({channel, channels.send(channel, *stored, alert)});
  }
  const bool all_sent = !results.empty() && std::ranges::all_of(results, [](const auto& result) {
    return result.sent.has_value();
  });

  common::JsonWriter out;
  out.begin_object();
  out.key("ok").boolean(all_sent);
  out.key("results").begin_array();
  for (const ChannelResult& result : results) {
    out.begin_object();
    out.key("channel").string(alerts::channel_text(result.channel));
    out.key("ok").boolean(result.sent.has_value());
    out.key("message").string(result.sent ? "Sent" : result.sent.error().message());
    out.end_object();
  }
  out.end_array();
  if (results.empty()) out.key("message").string("No alert channel is enabled");
  out.end_object();
  write_json(response, 200, std::move(out).finish());
}

}  // namespace

void register_alert_routes(Router& api, const AlertRouteDeps& deps) {
  catalogue::Db& db = deps.db;
  auto channels = std::make_shared<const alerts::AlertChannels>(
      alerts::SenderOptions{.ca_file = deps.tls_ca_file, .timeout = deps.test_timeout});
  api.handle("GET", "/alerts", [&db, url = deps.console_url](Request&, Response& response) {
    get_settings(db, url, response);
  });
  api.handle("POST", "/alerts/update",
             [&db, url = deps.console_url](Request& request, Response& response) {
               update_settings(db, url, request, response);
             });
  api.handle("POST", "/alerts/test",
             [&db, channels, url = deps.console_url](Request&, Response& response) {
               test_settings(db, *channels, url, response);
             });
}

}  // namespace kestrova::api::handlers
