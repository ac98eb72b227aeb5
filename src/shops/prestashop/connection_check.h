#pragma once
// The connection check of a PrestaShop shop: the list of one product, the
// smallest read of the webservice that needs the key.

#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "engine/connection_checks.h"

namespace kestrova::shops::prestashop {

// `baseUrl` and `apiKey` from the platform's settings.
engine::CheckOutcome check_connection(const common::HttpClient& client,
                                      const nlohmann::json& settings);

}  // namespace kestrova::shops::prestashop
