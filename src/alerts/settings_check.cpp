/*
 * Checks alert settings before use and reports the first problem found as a sentence for the
 * owner. settings_problem walks the webhook and then the mail fields, relying on is_host_name and
 * is_mail_address, which can also be called on their own. The address and host checks accept
 * listed characters only, so spaces, line breaks, angle brackets and non-ASCII bytes fail without
 * being named one by one.
 */
#include "alerts/settings_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/url_redaction.h"

namespace kestrova::alerts {

namespace {

constexpr int kLargestPort = 65535;
// RFC 5321's limits for the whole path and its parts.
constexpr std::size_t kMaxAddress = 254;
constexpr std::size_t kMaxLocalPart = 64;
constexpr std::size_t kMaxLabel = 63;

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The characters RFC 5322 allows in an unquoted local part besides letters,
// digits and dots.
bool is_local_symbol(char c) {
  constexpr std::string_view kSymbols = "!#$%&'*+/=?^_`{|}~-";
  return kSymbols.find(c) != std::string_view::npos;
}

// Dots may only separate non-empty pieces: "a.b" passes, while ".a", "a." and "a..b" do not.
bool is_dot_atom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  if (text.find("..") != std::string_view::npos) return false;
  return std::ranges::all_of(text,
                             [](char c) { return is_alnum(c) || c == '.' || is_local_symbol(c); });
}

bool is_domain(std::string_view text) {
  if (text.empty() || text.size() > kMaxAddress) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-')
      return false;
    if (!std::ranges::all_of(label, [](char c) { return is_alnum(c) || c == '-'; })) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_ipv6_literal(std::string_view text) {
  // The shortest form let through has four characters, as in "[::]".
  if (text.size() < 4 || text.front() != '[' || text.back() != ']') return false;
  return std::ranges::all_of(text.substr(1, text.size() - 2), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
  });
}

bool is_web_address(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  // Spaces and control characters are refused before the URL is parsed, so a line break cannot
  // travel along in the path.
  if (std::ranges::any_of(url, [](char c) { return c <= ' ' || c == 0x7f; })) return false;
  return common::url_origin(url).has_value();
}

}  // namespace

bool is_mail_address(std::string_view text) {
  if (text.size() > kMaxAddress) return false;
  // Splitting at the last "@" leaves any earlier one in the local part, where is_dot_atom refuses
  // it: "a@@b.pl" gives the local part "a@".
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = text.substr(0, at);
  return local.size() <= kMaxLocalPart && is_dot_atom(local) && is_domain(text.substr(at + 1));
}

bool is_host_name(std::string_view text) { return is_domain(text) || is_ipv6_literal(text); }

std::optional<std::string> settings_problem(const AlertSettings& settings) {
  if (settings.webhook.enabled && !is_web_address(settings.webhook.url)) {
    return "Webhook URL must be an http:// or https:// address";
  }
  const EmailSettings& email = settings.email;
  // Port and language are tested ahead of the early return below, so they must be valid even with
  // e-mail off; the defaults, 587 and "pl", are.
  if (email.port < 1 || email.port > kLargestPort) {
    return "SMTP port must be between 1 and 65535";
  }
  if (email.language != "pl" && email.language != "en") return "Language must be pl or en";
  if (!email.enabled) return std::nullopt;
  // Emptiness is tested before form, here and for the sender, so that a blank field is reported as
  // required and not as malformed.
  if (email.server.empty()) return "SMTP server is required";
  if (!is_host_name(email.server)) return "SMTP server must be a host name or an IP address";
  if (email.sender.empty()) return "Sender address is required";
  if (!is_mail_address(email.sender)) {
    return fmt::format("Sender address is not a valid e-mail address: {}", email.sender);
  }
  if (email.recipients.empty()) return "At least one recipient is required";
  for (const std::string& recipient : email.recipients) {
    if (!is_mail_address(recipient)) {
      return fmt::format("Recipient is not a valid e-mail address: {}", recipient);
    }
  }
  return std::nullopt;
}

}  // namespace kestrova::alerts
