#pragma once
// The settings a PrestaShop sync reads: the platform's config with the
// integration's members copied over it, and the keys taken from that map.

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace kestrova::shops::prestashop {

// Where and as whom the webservice is called. The key is a credential:
// it goes into the Authorization header and nowhere else.
struct WebserviceAccess {
  std::string address;  // "<baseUrl without one trailing slash>/api"
  std::string key;
};

// The platform's members with the integration's copied over them. A config
// that is absent, empty, not JSON or not an object contributes nothing.
nlohmann::json merged_settings(const std::optional<std::string>& platform_config,
                               const std::optional<std::string>& integration_config);

// `baseUrl` then `apiKey`, each a non-empty text; the first one missing fails
// with "missing or invalid '<key>' in config".
Result<WebserviceAccess> read_access(const nlohmann::json& settings);

// `chunkSize` as a number with the fraction dropped; absent, not a number,
// or below 1 gives 10.
std::size_t read_chunk_size(const nlohmann::json& settings);

}  // namespace kestrova::shops::prestashop
