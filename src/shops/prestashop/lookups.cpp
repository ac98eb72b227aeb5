#include "shops/prestashop/lookups.h"

#include <fmt/format.h>

#include "shops/prestashop/xml_answers.h"

namespace kestrova::shops::prestashop {
namespace {

constexpr std::size_t kLoggedAnswerBytes = 200;

struct ProductSearch {
  std::string_view label;   // "EAN" or "SKU"
  std::string_view filter;  // the webservice field searched
};

Result<std::int64_t> search_product(const Webservice& shop, common::ProcessLog& log,
                                    const ProductSearch& search, std::string_view text) {
  if (text.empty()) return fail(fmt::format("empty {}", search.label));
  auto answer = shop.get(fmt::format("/products?{}", literal_filter(search.filter, text)));
  if (!answer) return fail_wrap("search failed", answer.error());
  auto ids = read_product_ids(*answer);
  if (!ids) {
    log.writef("⚠️  Failed to parse {} search response: {}", search.label,
               std::string_view(*answer).substr(0, kLoggedAnswerBytes));
    return fail_wrap("parse error", ids.error());
  }
  if (ids->empty()) return fail("product not found");
  log.writef("✅ Found existing product by {} {} (ID: {})", search.label, text, ids->front());
  return ids->front();
}

}  // namespace

Result<std::int64_t> search_product_by_ean(const Webservice& shop, common::ProcessLog& log,
                                           std::string_view ean) {
  return search_product(shop, log, {.label = "EAN", .filter = "ean13"}, ean);
}

Result<std::int64_t> search_product_by_sku(const Webservice& shop, common::ProcessLog& log,
                                           std::string_view sku) {
  return search_product(shop, log, {.label = "SKU", .filter = "reference"}, sku);
}

}  // namespace kestrova::shops::prestashop
