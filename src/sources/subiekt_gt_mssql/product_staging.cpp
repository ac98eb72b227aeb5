/*
 * Writes products into the catalogue's products table for one wholesaler and reads back the ids
 * the rows have there. Both functions identify a product by its wholesaler_product_id, so the map
 * from the second leads from a staged product to its catalogue row.
 */
#include "sources/subiekt_gt_mssql/product_staging.h"

#include "catalogue/product_upsert.h"

namespace kestrova::sources::subiekt_gt {
namespace {

// The update list leaves out wholesaler_id, wholesaler_product_id and created_at, so a row met
// again keeps its first creation time.
const catalogue::ProductUpsert kErpUpsert{
    .columns = {"wholesaler_id", "wholesaler_product_id", "sku", "name", "description", "ean",
                "weight", "width", "height", "depth", "price", "currency", "stock", "attributes",
                "created_at", "updated_at"},
    .update_on_conflict = {"sku", "name", "description", "ean", "weight", "width", "height",
                           "depth", "price", "currency", "stock", "attributes", "updated_at"},
};

constexpr std::string_view kCurrency = "PLN";
// JSON documents are stored as blobs.
constexpr catalogue::Blob kNoAttributes{"{}"};

}  // namespace

Status stage_products(catalogue::Db& db, std::int32_t wholesaler_id,
                      const common::Timestamp& started,
                      std::span<const engine::StandardProduct> products) {
  // Taken from the caller's start time, not the clock, so batches given the same start share one
  // stamp.
  const std::string updated_at = common::format_catalogue_time(started);
  const std::string created_at = common::format_catalogue_time(common::now_local());
  return catalogue::upsert_products(
      db, kErpUpsert, products.size(), [&](catalogue::RowBinder& row, std::size_t i) {
        const engine::StandardProduct& p = products[i];
        // Values are bound by position and must follow kErpUpsert.columns exactly; width comes
        // before height there.
        row(wholesaler_id)(p.wholesaler_product_id)(p.sku)(p.name)(p.description)(p.ean)(p.weight)(
            p.width)(p.height)(p.depth)(p.price)(kCurrency)(p.stock)(
            kNoAttributes)(created_at)(updated_at);
      });
}

// Covers all the wholesaler's rows, not just those staged last.
Result<std::unordered_map<std::string, std::int32_t>> staged_product_ids(
    catalogue::Db& db, std::int32_t wholesaler_id) {
  std::unordered_map<std::string, std::int32_t> ids;
  auto read = db.run([&](catalogue::Conn& conn) {
    return conn.query(
        "SELECT wholesaler_product_id, id FROM products WHERE wholesaler_id = ?",
        [&](const catalogue::Row& row) { ids.insert_or_assign(row.text(0), row.int32(1)); },
        wholesaler_id);
  });
  if (!read) return fail(read.error());
  return ids;
}

}  // namespace kestrova::sources::subiekt_gt
