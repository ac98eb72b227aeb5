#pragma once
// The settings a shop sync reads: the platform's config with the
// integration's members copied over it, so an integration can change how
// its platform is used. It cannot take the platform's credentials elsewhere:
// an integration that points the platform at another address brings its own.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace kestrova::engine {

// The platform's members with the integration's copied over them. A config
// that is absent, empty, not JSON or not an object contributes nothing.
nlohmann::json merged_settings(const std::optional<std::string>& platform_config,
                               const std::optional<std::string>& integration_config);

// Fails when the merged settings would send one of the platform's
// credentials to an address the integration's config chose: an address
// member (common::kAddressMembers) that differs from the platform's, while
// a non-empty credential of the platform is not given again by the
// integration. The message names both members, never a value.
Status check_credential_scope(const std::optional<std::string>& platform_config,
                              const std::optional<std::string>& integration_config);

// The settings member `key` as a non-empty text; otherwise fails with
// "missing or invalid '<key>' in config".
Result<std::string> required_setting_text(const nlohmann::json& settings, const char* key);

}  // namespace kestrova::engine
