#include "shops/prestashop/product_sync.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "shops/prestashop/lookups.h"
#include "shops/prestashop/product_conversion.h"
#include "shops/prestashop/xml_answers.h"

namespace kestrova::shops::prestashop {
namespace {

constexpr std::size_t kLoggedCreateAnswerBytes = 500;
constexpr std::size_t kLoggedStockAnswerBytes = 200;
constexpr std::int64_t kDefaultWarehouseId = 1;

// The shop id of the product, if the shop has it. Lookups that merely find
// nothing stay quiet; other failures are logged and the next lookup is tried.
std::optional<std::int64_t> find_shop_product(const Webservice& shop, common::ProcessLog& log,
                                              const engine::StandardProduct& product) {
  if (!product.EAN.empty()) {
    auto by_ean = search_product_by_ean(shop, log, product.EAN);
    if (by_ean && *by_ean >= 1) return *by_ean;
    if (!by_ean) {
      const std::string& message = by_ean.error().message();
      if (message.find("not found") == std::string::npos &&
          message.find("empty EAN") == std::string::npos) {
        log.writef("⚠️  Search by EAN failed for {}: {}, trying by SKU", product.WholesalerProductID,
                   message);
      }
    }
  }
  if (!product.SKU.empty()) {
    auto by_sku = search_product_by_sku(shop, log, product.SKU);
    if (!by_sku) {
      log.writef("⚠️  Search by SKU failed for {}: {}", product.WholesalerProductID,
                 by_sku.error().message());
    } else if (*by_sku >= 1) {
      return *by_sku;
    }
  }
  return std::nullopt;
}

engine::ProductSyncInfo entry_for(const engine::StandardProduct& product, std::int64_t shop_id) {
  return {.WholesalerProductID = product.WholesalerProductID,
          .PlatformProductID = fmt::format("{}", shop_id),
          .Price = product.Price,
          .Stock = product.Stock,
          .EAN = product.EAN,
          .Width = product.Width,
          .Height = product.Height,
          .Depth = product.Depth};
}

std::int64_t choose_warehouse(const Webservice& shop, common::ProcessLog& log) {
  auto warehouses = get_available_warehouses(shop, log);
  if (!warehouses || warehouses->empty()) {
    const std::string reason = warehouses ? "no warehouses listed" : warehouses.error().message();
    log.writef("⚠️  Could not fetch warehouses, using default ID: {} ({})", kDefaultWarehouseId, reason);
    return kDefaultWarehouseId;
  }
  log.writef("📦 Using warehouse ID: {} (found {} available warehouses)", warehouses->front(),
             warehouses->size());
  return warehouses->front();
}

// Books the opening stock of a new product. The outcome is only logged.
void book_opening_stock(const Webservice& shop, common::ProcessLog& log, std::int64_t product_id,
                        std::int64_t quantity) {
  const std::int64_t warehouse_id = choose_warehouse(shop, log);
  log.writef("📤 Sending stock_movements: product_id={}, warehouse_id={}, quantity={}", product_id,
             warehouse_id, quantity);
  auto answer = shop.post_stock_movement(stock_movement_document(product_id, warehouse_id, quantity));
  if (!answer) {
    log.writef("❌ Stock update failed: {}", answer.error().message());
  } else if (answer->status < 200 || answer->status > 299) {
    log.writef("⚠️  Stock response ({}): {}", answer->status,
               std::string_view(answer->body).substr(0, kLoggedStockAnswerBytes));
  } else {
    log.writef("✅ Stock response ({}): Success", answer->status);
  }
}

Status update_product(const Webservice& shop, common::ProcessLog& log, engine::SyncResult& result,
                      const engine::StandardProduct& product, PrestaShopProduct document,
                      std::int64_t shop_id) {
  document.ID = shop_id;
  auto answer = shop.request_xml("PUT", fmt::format("/products/{}", shop_id), &document);
  if (!answer) return fail_wrap("update failed", answer.error());
  ++result.Updated;
  result.Products.push_back(entry_for(product, shop_id));
  log.writef("✅ Updated product {} (ID: {})", product.WholesalerProductID, shop_id);
  return {};
}

Status create_product(const Webservice& shop, common::ProcessLog& log, engine::SyncResult& result,
                      const engine::StandardProduct& product, const PrestaShopProduct& document) {
  log.writef("📤 Sending CREATE request for product: {} (SKU: {}, EAN: {})", product.WholesalerProductID,
             product.SKU, product.EAN);
  auto answer = shop.request_xml("POST", "/products", &document);
  if (!answer) {
    log.writef("❌ CREATE request failed: {}", answer.error().message());
    return fail_wrap("create failed", answer.error());
  }
  log.writef("📥 CREATE Response (first 500 chars): {}",
             std::string_view(*answer).substr(0, kLoggedCreateAnswerBytes));
  auto created_id = read_created_product_id(*answer);
  if (!created_id) {
    log.writef("⚠️  Failed to parse CREATE response XML: {}", created_id.error().message());
    return fail_wrap("parse response failed", created_id.error());
  }
  const std::int64_t shop_id = *created_id;
  log.writef("🔍 Parsed XML - Product ID: {}", shop_id);

  if (shop_id < 1) {
    log.writef("❌ CREATE succeeded but got invalid Product ID: {}", shop_id);
    ++result.Created;
    engine::ProductSyncInfo entry;
    entry.WholesalerProductID = product.WholesalerProductID;
    entry.PlatformProductID = "unknown";
    entry.Price = product.Price;
    entry.Stock = product.Stock;
    result.Products.push_back(std::move(entry));
    return {};
  }
  if (product.Stock > 0) book_opening_stock(shop, log, shop_id, product.Stock);
  ++result.Created;
  result.Products.push_back(entry_for(product, shop_id));
  log.writef("✅ Created product {} (ID: {}, Name: {})", product.WholesalerProductID, shop_id,
             product.Name);
  return {};
}

}  // namespace

Status sync_product(const Webservice& shop, common::ProcessLog& log, engine::SyncResult& result,
                    const engine::StandardProduct& product) {
  const std::optional<std::int64_t> shop_id = find_shop_product(shop, log, product);
  PrestaShopProduct document = convert_to_prestashop_product(product, log);
  if (shop_id) return update_product(shop, log, result, product, std::move(document), *shop_id);
  return create_product(shop, log, result, product, document);
}

}  // namespace kestrova::shops::prestashop
