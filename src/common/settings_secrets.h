#pragma once
// Which members of a settings object (the config of a wholesaler, platform
// or integration) are secrets, and which say where those secrets are sent.
// A secret may only ever reach the address it was saved for.

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrova::common {

// Top-level members whose text is a credential.
inline constexpr std::array<std::string_view, 3> kCredentialMembers = {"token", "password",
                                                                       "apiKey"};

// The feed address: its password and key parameters are secrets too
// (url_redaction.h), so the whole text is treated as one.
inline constexpr std::string_view kFeedUrlMember = "feedUrl";

// Top-level members that name where the credentials of the object go.
inline constexpr std::array<std::string_view, 5> kAddressMembers = {"baseUrl", "domain", "feedUrl",
                                                                    "server", "port"};

// The first address member whose value differs between two settings
// objects, or nullopt when both send their credentials to the same place.
// An absent member is a value of its own; feedUrl compares by origin (a path
// or query change keeps the place), the others by their exact JSON value.
// Anything that is not an object has no members.
std::optional<std::string_view> changed_address(const nlohmann::json& before,
                                                const nlohmann::json& after);

}  // namespace kestrova::common
