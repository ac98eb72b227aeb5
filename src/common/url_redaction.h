#pragma once
// Secrets inside addresses: the password of a URL's user info
// ("user:pass@host") and the values of query parameters that name a key
// ("apikey", "api_key", "key", "token", "password", in any letter case).
// Log lines and API answers show such URLs redacted; an address sent back
// redacted gets its secrets again from the stored one.
//
// The work is done on the text itself, so every other byte of the address
// stays as the owner typed it.

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::common {

// What stands in place of a secret that is not shown.
inline constexpr std::string_view kSecretMask = "********";

// The URL with its password and every non-empty secret query value replaced
// by `mask`. A URL without secrets comes back unchanged.
std::string redact_url(std::string_view url, std::string_view mask = kSecretMask);

// Whether the URL carries kSecretMask where a secret goes.
bool has_masked_secrets(std::string_view url);

// `received` with each kSecretMask that stands where a secret goes replaced
// by the secret at the same place of `stored` (the password, or the first
// query parameter of the same name). A mask that `stored` has no secret for
// stays as it is. The caller decides whether the two addresses are the same
// place (url_origin).
std::string restore_masked_secrets(std::string_view received, std::string_view stored);

// "scheme://host:port" of the address as the HTTP client reads it (a
// missing scheme reads as http), in lower case with the scheme's default
// port filled in; nullopt when it cannot be read as a URL.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace kestrova::common
