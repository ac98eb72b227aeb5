/*
 * Asks the shop which products carry the given EANs and turns its JSON answer into hits per EAN.
 * search_by_ean builds the query, sends it, checks the status and parses the body before handing
 * it to read_search_answer, which picks out the usable parts. A failed request or a bad status is
 * an error, while an unreadable body is logged and gives an empty result.
 */
#include "shops/idosell/ean_search.h"

#include <fmt/format.h>

#include "common/query_escape.h"
#include "common/white_space.h"

namespace kestrova::shops::idosell {
namespace {

std::vector<nlohmann::json> objects_of(const nlohmann::json& item, const char* key) {
  std::vector<nlohmann::json> out;
  const auto list = item.find(key);
  if (list == item.end() || !list->is_array()) return out;
  for (const auto& member : *list) {
    if (member.is_object()) out.push_back(member);
  }
  return out;
}

}  // namespace

std::string product_indices_query(const std::vector<std::string>& eans) {
  std::string query = "productIndices=";
  for (std::size_t i = 0; i < eans.size(); ++i) {
    if (i > 0) query += ',';
    // Trimming comes before escaping, since a surrounding space would otherwise be encoded into
    // the query.
    query += common::query_escape(common::trim_white_space(eans[i]));
  }
  return query;
}

SearchHits read_search_answer(const nlohmann::json& answer) {
  SearchHits hits;
  if (!answer.is_object()) return hits;
  const auto results = answer.find("results");
  if (results == answer.end() || !results->is_array()) return hits;
  for (const auto& element : *results) {
    if (!element.is_object()) continue;
    const auto index = element.find("foundByIndex");
    if (index == element.end() || !index->is_string()) continue;
    std::vector<engine::SearchResult> found;
    const auto skus = element.find("productSkuList");
    if (skus != element.end() && skus->is_array()) {
      for (const auto& sku : *skus) {
        if (!sku.is_object()) continue;
        const auto id = sku.find("productId");
        if (id == sku.end() || !id->is_number()) continue;
        // The number is formatted without exponent or decimals: 13.0 gives "13" and 1e20 gives all
        // 21 digits.
        found.push_back({.product_id = fmt::format("{:.0f}", id->get<double>()),
                         .quantities = objects_of(sku, "quantities"),
                         .prices = objects_of(sku, "productPrices")});
      }
    }
    // Because an empty list is not stored, a later element without usable hits leaves an earlier
    // entry of the same key in place.
    if (!found.empty()) hits[index->get<std::string>()] = std::move(found);
  }
  return hits;
}

Result<SearchHits> search_by_ean(const AdminApi& api, const std::vector<std::string>& eans,
                                 common::ProcessLog& log) {
  if (eans.empty()) return SearchHits{};
  auto response =
      api.send("GET", fmt::format("/products/SKUbyBarcode?{}", product_indices_query(eans)));
  if (!response) {
    log.writef("IdoSellAdapter: Search request failed: {}", response.error().message());
    return fail(response.error());
  }
  if (response->status < 200 || response->status > 299) {
    log.writef("IdoSellAdapter: Search API returned status {}: {}", response->status,
               response->body);
    // The body goes to the log only; the caller's error carries just the code.
    return fail(fmt::format("search API returned status {}", response->status));
  }
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(response->body);
  } catch (const nlohmann::json::exception& error) {
    log.writef("IdoSellAdapter: Failed to parse search response: {}", error.what());
    return SearchHits{};
  }
  // read_search_answer would also return no hits for a non-object; checking here gets the reason
  // logged.
  if (!answer.is_object()) {
    log.writef("IdoSellAdapter: Failed to parse search response: {}",
               "the answer is not a JSON object");
    return SearchHits{};
  }
  return read_search_answer(answer);
}

}  // namespace kestrova::shops::idosell
