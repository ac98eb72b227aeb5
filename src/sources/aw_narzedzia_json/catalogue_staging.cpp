#include "sources/aw_narzedzia_json/catalogue_staging.h"

#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "catalogue/product_upsert.h"
#include "common/json_writer.h"

namespace kestrova::sources {
namespace {

constexpr std::string_view kCurrency = "PLN";

// Staged rows are the supplier's: the next fetch writes them again, so an
// operating-system crash may take the last commits back, and no commit waits
// for the disk.
constexpr catalogue::Durability kRefetchable = catalogue::Durability::kProcessCrash;

const catalogue::ProductUpsert kProductsUpsert{
    .columns = {"wholesaler_id", "wholesaler_product_id", "sku", "name", "description",
                "manufacturer", "ean", "weight", "width", "height", "depth", "image_urls",
                "attributes", "price", "currency", "stock", "created_at", "updated_at"},
    .update_on_conflict = {"sku", "name", "description", "manufacturer", "ean", "weight", "width",
                           "height", "depth", "image_urls", "attributes", "updated_at"},
    .durability = kRefetchable,
};

// updated_at is set on conflict as well, through a CallStamp: in a full
// fetch the products walk has already given most rows this fetch's time, and
// rewriting it would move each row in every index over updated_at.
const catalogue::ProductUpsert kPricesUpsert{
    .columns = {"wholesaler_id", "wholesaler_product_id", "price", "currency", "created_at",
                "updated_at"},
    .update_on_conflict = {"price", "currency"},
    .durability = kRefetchable,
};

const catalogue::ProductUpsert kStockUpsert{
    .columns = {"wholesaler_id", "wholesaler_product_id", "stock", "created_at", "updated_at"},
    .update_on_conflict = {"stock"},
    .durability = kRefetchable,
};

template <typename Item>
catalogue::CallStamp updated_at_stamp(const StagingScope& scope, std::string_view updated_at,
                                      std::span<const Item> items) {
  return {.column = "updated_at",
          .value = updated_at,
          .wholesaler_id = scope.wholesaler_id,
          .product_id = [items](std::size_t i) -> std::string_view { return items[i].product_id; }};
}

// NULL for no attributes; "{}" for a map the writer refuses.
std::optional<std::string> stored_attributes(const nlohmann::json& attributes) {
  if (attributes.empty()) return std::nullopt;
  auto encoded = common::encode_json(attributes);
  return encoded ? std::move(*encoded) : std::string("{}");
}

std::vector<std::string> split_on_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::vector<std::string> parts;
  std::size_t at = text.find_first_not_of(kSpace);
  while (at != std::string_view::npos) {
    const std::size_t end = text.find_first_of(kSpace, at);
    parts.emplace_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    at = text.find_first_not_of(kSpace, end);
  }
  return parts;
}

Result<nlohmann::json> parse_attributes(const std::string& text) {
  try {
    nlohmann::json parsed = nlohmann::json::parse(text);
    if (parsed.is_null()) return nlohmann::json::object();
    if (!parsed.is_object())
      return fail(fmt::format("expected an object, got {}", parsed.type_name()));
    return parsed;
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

Status save_products_to_db(const StagingScope& scope,
                           std::span<const engine::StandardProduct> products) {
  if (products.empty() || !scope.active()) return {};
  const std::string updated_at = common::format_catalogue_time(scope.started);
  const std::string created_at = common::format_catalogue_time(common::now_local());
  std::string image_urls;
  std::optional<std::string> attributes;
  return catalogue::upsert_products(
      *scope.db, kProductsUpsert, products.size(), [&](catalogue::RowBinder& row, std::size_t i) {
        const engine::StandardProduct& p = products[i];
        image_urls = fmt::format("{}", fmt::join(p.image_urls, " "));
        attributes = stored_attributes(p.attributes);
        row(scope.wholesaler_id)(p.wholesaler_product_id)(p.sku)(p.name)(p.description)(
            p.manufacturer)(p.ean)(p.weight)(p.width)(p.height)(p.depth)(
            image_urls)(catalogue::as_blob(attributes))(p.price)(kCurrency)(p.stock)(
            created_at)(updated_at);
      });
}

Status save_prices_to_db(const StagingScope& scope, std::span<const PriceItem> prices) {
  if (prices.empty() || !scope.active()) return {};
  const std::string updated_at = common::format_catalogue_time(scope.started);
  const std::string created_at = common::format_catalogue_time(common::now_local());
  const catalogue::CallStamp stamp = updated_at_stamp(scope, updated_at, prices);
  return catalogue::upsert_products(
      *scope.db, kPricesUpsert, prices.size(),
      [&](catalogue::RowBinder& row, std::size_t i) {
        row(scope.wholesaler_id)(prices[i].product_id)(prices[i].net_price)(prices[i].currency)(
            created_at)(updated_at);
      },
      &stamp);
}

Status save_stock_to_db(const StagingScope& scope, std::span<const InventoryItem> inventories) {
  if (inventories.empty() || !scope.active()) return {};
  const std::string updated_at = common::format_catalogue_time(scope.started);
  const std::string created_at = common::format_catalogue_time(common::now_local());
  const catalogue::CallStamp stamp = updated_at_stamp(scope, updated_at, inventories);
  return catalogue::upsert_products(
      *scope.db, kStockUpsert, inventories.size(),
      [&](catalogue::RowBinder& row, std::size_t i) {
        row(scope.wholesaler_id)(inventories[i].product_id)(
            static_cast<std::int32_t>(inventories[i].quantity))(created_at)(updated_at);
      },
      &stamp);
}

Result<std::vector<engine::StandardProduct>> get_all_products_from_db(const StagingScope& scope,
                                                                      common::ProcessLog& log) {
  std::vector<engine::StandardProduct> products;
  if (!scope.active()) return products;
  auto read = scope.db->run([&](catalogue::Conn& conn) {
    return conn.query(
        "SELECT id, wholesaler_product_id, sku, name, description, manufacturer, ean, weight, "
        "width, height, depth, image_urls, price, stock, attributes FROM products WHERE "
        "wholesaler_id = ?",
        [&](const catalogue::Row& row) {
          engine::StandardProduct& p = products.emplace_back();
          p.db_product_id = row.int32(0);
          p.wholesaler_product_id = row.text(1);
          p.sku = row.text(2);
          p.name = row.text(3);
          p.description = row.text(4);
          p.manufacturer = row.text(5);
          p.ean = row.text(6);
          p.weight = row.real(7);
          p.width = row.real(8);
          p.height = row.real(9);
          p.depth = row.real(10);
          p.image_urls = split_on_space(row.text(11));
          p.price = row.real(12);
          p.stock = row.int64(13);
          if (const std::string attributes = row.text(14); !attributes.empty()) {
            auto parsed = parse_attributes(attributes);
            if (parsed) {
              p.attributes = std::move(*parsed);
            } else {
              log.writef("AwNarzedziaJsonAdapter: ⚠ Failed to parse attributes for {}: {}",
                         p.wholesaler_product_id, parsed.error().message());
            }
          }
        },
        scope.wholesaler_id);
  });
  if (!read) return fail_wrap("failed to fetch products from DB", read.error());
  log.writef("AwNarzedziaJsonAdapter: ✓ Loaded {} products from database", products.size());
  return products;
}

}  // namespace kestrova::sources
