#pragma once
// The connection check of the AW Narzędzia REST API: its first page of one
// product, asked for with the wholesaler's token.

#include <string>

#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "engine/connection_checks.h"

namespace kestrova::sources {

// `token` from the wholesaler's settings; base_url as the adapter has it.
engine::CheckOutcome check_api(const common::HttpClient& client, const std::string& base_url,
                               const nlohmann::json& config);

}  // namespace kestrova::sources
