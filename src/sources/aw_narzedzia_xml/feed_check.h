#pragma once
// The connection check of an XML feed: its first kilobytes, fetched as a run
// would fetch the feed, and whether they begin like an XML document.

#include <cstddef>

#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "engine/connection_checks.h"

namespace kestrova::sources {

// Enough to see the XML declaration and the first product.
inline constexpr std::size_t kFeedCheckBytes = 4096;

// `feedUrl` from the wholesaler's settings.
engine::CheckOutcome check_feed(const common::HttpClient& client, const nlohmann::json& config);

}  // namespace kestrova::sources
