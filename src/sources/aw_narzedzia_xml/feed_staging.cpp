#include "sources/aw_narzedzia_xml/feed_staging.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "catalogue/product_upsert.h"

namespace kestrova::sources {
namespace {

const catalogue::ProductUpsert kFeedUpsert{
    .columns = {"wholesaler_id", "wholesaler_product_id", "sku", "name", "description",
                "manufacturer", "ean", "weight", "width", "height", "depth", "image_urls", "price",
                "currency", "stock", "created_at", "updated_at"},
    .update_on_conflict = {"sku", "name", "description", "manufacturer", "ean", "weight", "width",
                           "height", "depth", "image_urls", "price", "currency", "stock",
                           "updated_at"},
};

constexpr std::string_view kCurrency = "PLN";

}  // namespace

Status stage_feed_products(catalogue::Db& db, std::int32_t wholesaler_id,
                           const common::Timestamp& started,
                           std::span<const engine::StandardProduct> products) {
  const std::string updated_at = common::format_catalogue_time(started);
  const std::string created_at = common::format_catalogue_time(common::now_local());
  std::string image_urls;
  return catalogue::upsert_products(
      db, kFeedUpsert, products.size(), [&](catalogue::RowBinder& row, std::size_t i) {
        const engine::StandardProduct& p = products[i];
        image_urls = fmt::format("{}", fmt::join(p.image_urls, " "));
        row(wholesaler_id)(p.wholesaler_product_id)(p.sku)(p.name)(p.description)(p.manufacturer)(
            p.ean)(p.weight)(p.width)(p.height)(p.depth)(image_urls)(p.price)(kCurrency)(p.stock)(
            created_at)(updated_at);
      });
}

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

}  // namespace kestrova::sources
