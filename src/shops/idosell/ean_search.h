#pragma once
// Finding shop products by EAN: GET products/SKUbyBarcode with the EANs
// comma-joined in productIndices, and the walk of its answer.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/process_log.h"
#include "engine/contracts.h"
#include "shops/idosell/admin_api.h"

namespace kestrova::shops::idosell {

using SearchHits = std::map<std::string, std::vector<engine::SearchResult>>;

// "productIndices=<e1>,<e2>": each EAN trimmed of surrounding white space
// (an EAN that becomes empty stays) and escaped.
std::string product_indices_query(const std::vector<std::string>& eans);

// The hits of a parsed answer keyed by `foundByIndex`: per result element,
// every `productSkuList` member whose productId is a number, its id as
// "%.0f" text and its `quantities` and `productPrices` objects unchanged.
// Elements of the wrong type are skipped; an element without hits adds no
// key; a later element with the same key replaces an earlier one.
SearchHits read_search_answer(const nlohmann::json& answer);

// The search itself, after the settings were read. An empty list sends
// nothing. A status outside 200-299 fails with "search API returned status
// <code>"; a body that is not a JSON object reads as no hits.
Result<SearchHits> search_by_ean(const AdminApi& api, const std::vector<std::string>& eans,
                                 common::ProcessLog& log);

}  // namespace kestrova::shops::idosell
