#include "common/url_redaction.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace kestrova::common {

namespace {

constexpr std::array<std::string_view, 5> kSecretParameters = {"apikey", "api_key", "key", "token",
                                                               "password"};

// A part of the URL text: [begin, end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;

  std::string_view in(std::string_view url) const { return url.substr(begin, end - begin); }
};

struct SecretParameter {
  std::string name;  // decoded, lower case
  Span value;
};

// Where the secrets of a URL stand.
struct SecretSpans {
  std::optional<Span> password;
  std::vector<SecretParameter> parameters;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "api%5Fkey" names the same parameter as "api_key".
std::string decoded_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size()) {
      const int high = hex_value(name[i + 1]);
      const int low = hex_value(name[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += name[i];
  }
  return to_lower(out);
}

bool is_secret_parameter(std::string_view decoded) {
  return std::ranges::find(kSecretParameters, decoded) != kSecretParameters.end();
}

SecretSpans find_secrets(std::string_view url) {
  SecretSpans found;
  // Without "://" before the path the address starts with its authority, as
  // the HTTP client reads "user:pass@host/feed".
  std::size_t authority = 0;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos && url.find_first_of("/?#") > scheme_end) {
    authority = scheme_end + 3;
  }
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  // Everything from the first ':' to the last '@' counts as the password,
  // whichever '@' a parser takes for the end of the user info.
  const std::string_view authority_text = url.substr(authority, authority_end - authority);
  if (const std::size_t at = authority_text.rfind('@'); at != std::string_view::npos) {
    if (const std::size_t colon = authority_text.substr(0, at).find(':');
        colon != std::string_view::npos) {
      found.password = Span{authority + colon + 1, authority + at};
    }
  }

  const std::size_t fragment = std::min(url.find('#', authority_end), url.size());
  const std::size_t question = url.find('?', authority_end);
  if (question == std::string_view::npos || question > fragment) return found;
  std::size_t begin = question + 1;
  while (begin <= fragment) {
    const std::size_t end = std::min(url.find('&', begin), fragment);
    const std::string_view piece = url.substr(begin, end - begin);
    if (const std::size_t equals = piece.find('='); equals != std::string_view::npos) {
      std::string name = decoded_name(piece.substr(0, equals));
      if (is_secret_parameter(name)) {
        found.parameters.push_back(
            SecretParameter{.name = std::move(name), .value = Span{begin + equals + 1, end}});
      }
    }
    begin = end + 1;
  }
  return found;
}

// The URL with each (span, text) replacement made; spans in text order.
std::string replace_spans(std::string_view url,
                          const std::vector<std::pair<Span, std::string>>& replacements) {
  std::string out;
  std::size_t copied = 0;
  for (const auto& [span, text] : replacements) {
    out.append(url.substr(copied, span.begin - copied));
    out.append(text);
    copied = span.end;
  }
  out.append(url.substr(copied));
  return out;
}

std::vector<Span> secret_values(const SecretSpans& secrets) {
  std::vector<Span> spans;
  if (secrets.password) spans.push_back(*secrets.password);
  for (const auto& parameter : secrets.parameters) spans.push_back(parameter.value);
  return spans;
}

struct CurlUrlFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

std::optional<std::string> url_part(CURLU* handle, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::string redact_url(std::string_view url, std::string_view mask) {
  std::vector<std::pair<Span, std::string>> replacements;
  for (const Span& span : secret_values(find_secrets(url))) {
    if (span.end > span.begin) replacements.emplace_back(span, std::string(mask));
  }
  if (replacements.empty()) return std::string(url);
  return replace_spans(url, replacements);
}

bool has_masked_secrets(std::string_view url) {
  return std::ranges::any_of(secret_values(find_secrets(url)),
                             [&](const Span& span) { return span.in(url) == kSecretMask; });
}

std::string restore_masked_secrets(std::string_view received, std::string_view stored) {
  const SecretSpans masked = find_secrets(received);
  const SecretSpans kept = find_secrets(stored);
  std::vector<std::pair<Span, std::string>> replacements;
  if (masked.password && masked.password->in(received) == kSecretMask && kept.password) {
    replacements.emplace_back(*masked.password, std::string(kept.password->in(stored)));
  }
  for (const auto& parameter : masked.parameters) {
    if (parameter.value.in(received) != kSecretMask) continue;
    auto same_name = std::ranges::find(kept.parameters, parameter.name, &SecretParameter::name);
    if (same_name == kept.parameters.end()) continue;
    replacements.emplace_back(parameter.value, std::string(same_name->value.in(stored)));
  }
  return replace_spans(received, replacements);
}

std::optional<std::string> url_origin(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(handle.get(), CURLUPART_HOST, 0);
  if (!scheme || !host) return std::nullopt;
  // Schemes curl does not know have no default port: their origin has none.
  auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return to_lower(*scheme) + "://" + to_lower(*host) + ":" + port.value_or("");
}

}  // namespace kestrova::common
