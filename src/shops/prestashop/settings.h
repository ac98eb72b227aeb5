#pragma once
// The keys a PrestaShop sync takes from its merged settings
// (engine/platform_settings.h).

#include <cstddef>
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

// `baseUrl` then `apiKey`, each a non-empty text; the first one missing fails
// with "missing or invalid '<key>' in config".
Result<WebserviceAccess> read_access(const nlohmann::json& settings);

// `chunkSize` as a number with the fraction dropped; absent, not a number,
// or below 1 gives 10.
std::size_t read_chunk_size(const nlohmann::json& settings);

}  // namespace kestrova::shops::prestashop
