#pragma once
// Credentials never leave through the API. The top-level "token",
// "password" and "apiKey" members of a wholesaler's, platform's or
// integration's config are shown as a mask, and so are the password and key
// parameters inside "feedUrl". A mask sent back on create or update stands
// for "keep what is stored", but only while the config still sends its
// credentials to the same place.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/url_redaction.h"

namespace kestrova::api {

inline constexpr std::string_view kSecretMask = common::kSecretMask;

// The stored config as a response shows it: every credential member whose
// value is non-empty text reads kSecretMask, and feedUrl reads redacted.
// Text that needs no mask, is not a JSON object or is not JSON at all is
// returned unchanged; a document that needs a mask but cannot be written
// again gives nullopt (shown as null).
std::optional<std::string> mask_secrets(const std::optional<std::string>& config);

// Puts the stored credentials back where the received config carries the
// mask: a credential member that is exactly kSecretMask, and masked secrets
// inside feedUrl. A mask the stored config has nothing for stays as
// received. When a stored credential would be kept although an address
// member (common::kAddressMembers) changed, nothing is changed and the
// answer is the refusal message asking for the credential again.
[[nodiscard]] std::optional<std::string> keep_stored_secrets(
    std::optional<nlohmann::json>& received, const std::optional<std::string>& stored);

}  // namespace kestrova::api
