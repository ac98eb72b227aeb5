#pragma once
// The connection check of an IdoSell shop: one EAN search for a code no
// product has, the smallest read that needs the API key.

#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "engine/connection_checks.h"

namespace kestrova::shops::idosell {

// `domain` and `token` from the platform's settings.
engine::CheckOutcome check_connection(const common::HttpClient& client,
                                      const nlohmann::json& settings);

}  // namespace kestrova::shops::idosell
