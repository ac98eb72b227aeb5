#include "sources/aw_narzedzia_xml/feed_staging.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sources/product_upsert.h"

namespace kestrova::sources {
namespace {

// Staged rows are the supplier's: the next fetch writes them again, so an
// operating-system crash may take the last commits back, and no commit waits
// for the disk.
constexpr catalogue::Durability kRefetchable = catalogue::Durability::kProcessCrash;

const ProductUpsert kFeedUpsert{
    .columns = {"wholesaler_id", "wholesaler_product_id", "sku", "name", "description",
                "manufacturer", "ean", "weight", "width", "height", "depth", "image_urls", "price",
                "currency", "stock", "created_at", "updated_at"},
    .update_on_conflict = {"sku", "name", "description", "manufacturer", "ean", "weight", "width",
                           "height", "depth", "image_urls", "price", "currency", "stock",
                           "updated_at"},
    .durability = kRefetchable,
};

constexpr std::string_view kCurrency = "PLN";

}  // namespace

Status stage_feed_products(catalogue::Db& db, std::int32_t wholesaler_id,
                           const common::Timestamp& started,
                           std::span<const engine::StandardProduct> products) {
  const std::string updated_at = common::format_catalogue_time(started);
  const std::string created_at = common::format_catalogue_time(common::now_local());
  std::string image_urls;
  return upsert_products(db, kFeedUpsert, products.size(), [&](RowBinder& row, std::size_t i) {
    const engine::StandardProduct& p = products[i];
    image_urls = fmt::format("{}", fmt::join(p.image_urls, " "));
    row(wholesaler_id)(p.wholesaler_product_id)(p.sku)(p.name)(p.description)(p.manufacturer)(
        p.ean)(p.weight)(p.width)(p.height)(p.depth)(image_urls)(p.price)(kCurrency)(p.stock)(
        created_at)(updated_at);
  });
}

Status set_catalogue_ids(catalogue::Db& db, std::int32_t wholesaler_id,
                         std::span<engine::StandardProduct> products) {
  return db.run([&](catalogue::Conn& conn) -> Status {
    auto lookup = conn.prepare(
        "SELECT id FROM products WHERE wholesaler_id = ? AND wholesaler_product_id = ?");
    if (!lookup) return fail(lookup.error());
    lookup->bind(1, wholesaler_id);
    for (engine::StandardProduct& product : products) {
      lookup->reset();
      lookup->bind(2, product.wholesaler_product_id);
      auto found = lookup->step();
      if (!found) return fail(found.error());
      product.db_product_id = *found ? lookup->row().int32(0) : 0;
    }
    return {};
  });
}

}  // namespace kestrova::sources
