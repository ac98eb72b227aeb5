#include "sources/aw_narzedzia_xml/feed_staging.h"

#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "catalogue/product_upsert.h"

namespace kestrova::sources {
namespace {

// Staged rows are the supplier's: the next fetch writes them again, so an
// operating-system crash may take the last commits back, and no commit waits
// for the disk.
constexpr catalogue::Durability kRefetchable = catalogue::Durability::kProcessCrash;

const catalogue::ProductUpsert kFeedUpsert{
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

FeedRowTimes FeedRowTimes::of(const common::Timestamp& started) {
  return {.updated_at = common::format_catalogue_time(started),
          .created_at = common::format_catalogue_time(common::now_local())};
}

Status stage_feed_rows(catalogue::Conn& conn, std::int32_t wholesaler_id, const FeedRowTimes& times,
                       std::span<const engine::StandardProduct> products,
                       std::vector<std::int32_t>* ids) {
  std::string image_urls;
  const auto bind = [&](catalogue::RowBinder& row, std::size_t i) {
    const engine::StandardProduct& p = products[i];
    image_urls = fmt::format("{}", fmt::join(p.image_urls, " "));
    row(wholesaler_id)(p.wholesaler_product_id)(p.sku)(p.name)(p.description)(p.manufacturer)(
        p.ean)(p.weight)(p.width)(p.height)(p.depth)(image_urls)(p.price)(kCurrency)(p.stock)(
        times.created_at)(times.updated_at);
  };
  if (ids == nullptr) return catalogue::upsert_products(conn, kFeedUpsert, products.size(), bind);
  // The rows come back in no particular order: matched up by product id.
  std::unordered_map<std::string, std::int32_t> written;
  auto done = catalogue::upsert_products(conn, kFeedUpsert, products.size(), bind, nullptr,
                                         [&](std::string_view product_id, std::int32_t id) {
                                           written.insert_or_assign(std::string(product_id), id);
                                         });
  if (!done) return done;
  for (const engine::StandardProduct& product : products) {
    const auto found = written.find(product.wholesaler_product_id);
    ids->push_back(found == written.end() ? 0 : found->second);
  }
  return {};
}

Status stage_feed_products(catalogue::Db& db, std::int32_t wholesaler_id,
                           const common::Timestamp& started,
                           std::span<const engine::StandardProduct> products) {
  if (products.empty()) return {};
  const FeedRowTimes times = FeedRowTimes::of(started);
  return db.transaction(
      [&](catalogue::Conn& conn) { return stage_feed_rows(conn, wholesaler_id, times, products); },
      kFeedUpsert.durability);
}

Status append_catalogue_ids(catalogue::Conn& conn, std::int32_t wholesaler_id,
                            std::span<const engine::StandardProduct> products,
                            std::vector<std::int32_t>& ids) {
  auto lookup = conn.prepare_cached(
      "SELECT id FROM products WHERE wholesaler_id = ? AND wholesaler_product_id = ?");
  if (!lookup) return fail(lookup.error());
  lookup->bind(1, wholesaler_id);
  for (const engine::StandardProduct& product : products) {
    lookup->reset();
    lookup->bind(2, product.wholesaler_product_id);
    auto found = lookup->step();
    if (!found) return fail(found.error());
    ids.push_back(*found ? lookup->row().int32(0) : 0);
  }
  return {};
}

Status set_catalogue_ids(catalogue::Db& db, std::int32_t wholesaler_id,
                         std::span<engine::StandardProduct> products) {
  std::vector<std::int32_t> ids;
  ids.reserve(products.size());
  auto read = db.run([&](catalogue::Conn& conn) {
    return append_catalogue_ids(conn, wholesaler_id, products, ids);
  });
  if (!read) return read;
  for (std::size_t i = 0; i < products.size(); ++i) products[i].db_product_id = ids[i];
  return {};
}

}  // namespace kestrova::sources
