#pragma once
// The mapping rows of integration_products: which shop product a catalogue
// product became, per integration. Runs read them, shops write them, the
// API lists and clears them.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/db.h"
#include "catalogue/records.h"
#include "common/error.h"

namespace kestrova::catalogue {

// The rows a run starts from: the integration's rows that have a price
// (neither NULL nor ""), in id order.
Result<std::vector<IntegrationProduct>> priced_mappings(Conn& conn, std::int32_t integration_id);

// The integration's rows whose quantity is above 0, priced or not, in id
// order: the shop products that still show stock this integration sent.
Result<std::vector<IntegrationProduct>> stocked_mappings(Conn& conn, std::int32_t integration_id);

// How many rows the integration has.
Result<std::int64_t> count_mappings(Conn& conn, std::int32_t integration_id);

// The integration's row for the product (the pair is unique), if there is one.
Result<std::optional<IntegrationProduct>> find_mapping(Conn& conn, std::int32_t integration_id,
                                                       std::int32_t product_id);

// Inserts the row with created_at and updated_at now; returns the new id,
// also stored in row.id.
Result<std::int32_t> insert_mapping(Conn& conn, IntegrationProduct& row);

// What an update of a mapping does with its price.
enum class MappingPrice {
  kKeep,   // the stored price stays
  kWrite,  // row.price is written, NULL when it has none
};

// Writes what a sync learnt to the row with row.id: platform_product_id,
// quantity, the price as asked, and updated_at now. An id without a row
// changes nothing and is not an error.
Status update_mapping(Conn& conn, IntegrationProduct& row, MappingPrice price);

// Deletes every row of the integration.
Status clear_mappings(Conn& conn, std::int32_t integration_id);

// One page of an integration's rows, for the API's list.
struct MappingPageQuery {
  std::int32_t integration_id = 0;
  // id, created_at, updated_at, product_id, platform_product_id, price or
  // quantity; any other text orders by created_at. Ties go by id, in the
  // same direction, so that pages neither repeat nor skip rows.
  std::string_view order_by;
  bool ascending = false;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
};

struct MappedProduct {
  std::string name;
  std::string sku;
  std::string wholesaler_product_id;
  std::string ean;
};

// The products with these ids, by id; a missing product has no entry.
Result<std::map<std::int32_t, MappedProduct>> mapped_products(Conn& conn,
                                                              std::span<const std::int32_t> ids);

struct MappingPage {
  std::int64_t total = 0;  // the integration's rows, all pages
  std::vector<IntegrationProduct> rows;
  // The products the page's rows refer to, by id; a missing product has no
  // entry.
  std::map<std::int32_t, MappedProduct> products;
};

Result<MappingPage> read_mapping_page(Conn& conn, const MappingPageQuery& query);

}  // namespace kestrova::catalogue
