#pragma once
// Credentials never leave through the API. The top-level "token",
// "password" and "apiKey" members of a wholesaler's, platform's or
// integration's config are shown as a mask, and a mask sent back on create
// or update stands for "keep what is stored".

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrova::api {

inline constexpr std::string_view kSecretMask = "********";

// The stored config as a response shows it: every credential member whose
// value is non-empty text reads kSecretMask. Text that needs no mask, is not
// a JSON object or is not JSON at all is returned unchanged; a document that
// needs a mask but cannot be written again gives nullopt (shown as null).
std::optional<std::string> mask_secrets(const std::optional<std::string>& config);

// The received config with every credential member that is exactly
// kSecretMask replaced by that member of the stored config. A member the
// stored config lacks keeps the mask as received.
void keep_stored_secrets(std::optional<nlohmann::json>& received,
                         const std::optional<std::string>& stored);

}  // namespace kestrova::api
