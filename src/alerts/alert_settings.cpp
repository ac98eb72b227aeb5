/*
 * Keeps the alert settings as one JSON document in a row of the settings table. Reading goes from
 * the row through decode, which starts from the defaults, overlays the members it can use and then
 * unseals the two secrets. Writing goes the other way: encode seals the secrets and builds the
 * JSON, and one statement inserts or replaces the row. The member names in decode and encode have
 * to match, or a saved value comes back as its default.
 */
#include "alerts/alert_settings.h"

#include <nlohmann/json.hpp>

#include "catalogue/credentials.h"
#include "common/json_writer.h"
#include "common/time_text.h"

namespace kestrova::alerts {

namespace {

// Copies one member into field when it exists with the JSON type that T calls for, and otherwise
// leaves field as it was. The caller therefore passes a field that already holds its default: a
// port stored as the string "25" leaves 587 in place.
template <typename T>
void read_member(const nlohmann::json& object, std::string_view name, T& field) {
  // A section such as "webhook" may itself hold something other than an object, and find is only
  // meaningful on objects.
  if (!object.is_object()) return;
  auto found = object.find(name);
  if (found == object.end()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (found->is_boolean()) field = found->get<bool>();
  } else if constexpr (std::is_same_v<T, int>) {
    if (found->is_number_integer()) field = found->get<int>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (found->is_string()) field = found->get<std::string>();
  } else {
    if (!found->is_array()) return;
    // A stored array replaces the default list as a whole, so an empty array gives an empty list;
    // items that are not strings are dropped.
    field.clear();
    for (const auto& item : *found) {
      if (item.is_string()) field.push_back(item.get<std::string>());
    }
  }
}

// A secret as the settings hold it: opened, or "" with a warning.
std::string opened_secret(catalogue::Conn& conn, std::string_view name, const std::string& stored) {
  auto plain = catalogue::unseal_secret(stored, conn.sealer());
  if (plain) return std::move(*plain);
  // The name passed in says which secret failed, so the log line does not need the stored text.
  conn.log().writef("⚠️ Alerts: the stored {} cannot be unsealed, reading it as empty: {}",
                    name, plain.error().message());
  return {};
}

AlertSettings decode(catalogue::Conn& conn, std::string_view text) {
  AlertSettings settings;
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // next line returns the defaults.
  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return settings;
  const nlohmann::json webhook = doc.value("webhook", nlohmann::json::object());
  read_member(webhook, "enabled", settings.webhook.enabled);
  read_member(webhook, "url", settings.webhook.url);
  read_member(webhook, "secret", settings.webhook.secret);
  const nlohmann::json email = doc.value("email", nlohmann::json::object());
  read_member(email, "enabled", settings.email.enabled);
  read_member(email, "server", settings.email.server);
  read_member(email, "port", settings.email.port);
  read_member(email, "user", settings.email.user);
  read_member(email, "password", settings.email.password);
  read_member(email, "sender", settings.email.sender);
  read_member(email, "recipients", settings.email.recipients);
  read_member(email, "language", settings.email.language);
  // Until here the two secret fields hold the stored, sealed form; from here on they hold the
  // plain one.
  settings.webhook.secret = opened_secret(conn, "webhook secret", settings.webhook.secret);
  settings.email.password = opened_secret(conn, "mail password", settings.email.password);
  return settings;
}

// Fails as a whole when either secret cannot be sealed, so a plain secret is never put in the
// document instead.
Result<std::string> encode(catalogue::Conn& conn, const AlertSettings& settings) {
  auto secret = catalogue::seal_secret(settings.webhook.secret, conn.sealer());
  if (!secret) return fail_wrap("failed to seal the webhook secret", secret.error());
  auto password = catalogue::seal_secret(settings.email.password, conn.sealer());
  if (!password) return fail_wrap("failed to seal the mail password", password.error());
  const EmailSettings& email = settings.email;
  // The ordered variant keeps the members in the order written here.
  nlohmann::ordered_json doc = {
      {"webhook",
       {{"enabled", settings.webhook.enabled}, {"url", settings.webhook.url}, {"secret", *secret}}},
      {"email",
       {{"enabled", email.enabled},
        {"server", email.server},
        {"port", email.port},
        {"user", email.user},
        {"password", *password},
        {"sender", email.sender},
        {"recipients", email.recipients},
        {"language", email.language}}},
  };
  return common::encode_json(doc);
}

}  // namespace

Result<AlertSettings> read_alert_settings(catalogue::Conn& conn) {
  // The optional string tells a row whose value is NULL from a missing row; both read as the
  // defaults, while other failures are passed on.
  auto stored = conn.query_value<std::optional<std::string>>(
      "SELECT value FROM settings WHERE key = ?", kAlertSettingsKey);
  if (!stored && stored.error().is(ErrorKind::kNotFound)) return AlertSettings{};
  if (!stored) return fail_wrap("failed to read the alert settings", stored.error());
  if (!*stored) return AlertSettings{};
  return decode(conn, **stored);
}

Status write_alert_settings(catalogue::Conn& conn, const AlertSettings& settings) {
  // Encoding comes before the database is touched, so a sealing failure leaves the stored row as
  // it was.
  auto text = encode(conn, settings);
  if (!text) return fail(text.error());
  const common::Timestamp now = common::now_local();
  // On conflict only value and updated_at change, so created_at keeps the time of the first save.
  auto written = conn.execute(
      "INSERT INTO settings (key, schema, value, created_at, updated_at) VALUES (?, NULL, ?, ?, ?) "
      "ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      kAlertSettingsKey, catalogue::Blob{*text}, now, now);
  if (!written) return fail_wrap("failed to save the alert settings", written.error());
  return {};
}

}  // namespace kestrova::alerts
