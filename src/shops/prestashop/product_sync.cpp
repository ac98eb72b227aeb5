#include "shops/prestashop/product_sync.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "shops/prestashop/lookups.h"
#include "shops/prestashop/product_conversion.h"
#include "shops/prestashop/product_document.h"
#include "shops/prestashop/xml_answers.h"

namespace kestrova::shops::prestashop {
namespace {

constexpr std::size_t kLoggedCreateAnswerBytes = 500;

}  // namespace

std::optional<std::int64_t> find_shop_product(SyncRun& run,
                                              const engine::StandardProduct& product) {
  if (!product.ean.empty()) {
    auto by_ean = search_product_by_ean(run.shop, run.log, product.ean);
    if (by_ean && *by_ean >= 1) return *by_ean;
    if (!by_ean) {
      const std::string& message = by_ean.error().message();
      if (message.find("not found") == std::string::npos &&
          message.find("empty EAN") == std::string::npos) {
        run.log.writef("⚠️  Search by EAN failed for {}: {}, trying by SKU",
                       product.wholesaler_product_id, message);
      }
    }
  }
  if (!product.sku.empty()) {
    auto by_sku = search_product_by_sku(run.shop, run.log, product.sku);
    if (!by_sku) {
      run.log.writef("⚠️  Search by SKU failed for {}: {}", product.wholesaler_product_id,
                     by_sku.error().message());
    } else if (*by_sku >= 1) {
      return *by_sku;
    }
  }
  return std::nullopt;
}

Result<std::optional<std::int64_t>> find_shop_product_strictly(
    SyncRun& run, const engine::StandardProduct& product) {
  const auto nothing_found = [](const Error& error) {
    const std::string& message = error.message();
    return message.find("not found") != std::string::npos ||
           message.find("empty EAN") != std::string::npos ||
           message.find("empty SKU") != std::string::npos;
  };
  if (!product.ean.empty()) {
    auto by_ean = search_product_by_ean(run.shop, run.log, product.ean);
    if (by_ean && *by_ean >= 1) return std::optional<std::int64_t>(*by_ean);
    if (!by_ean && !nothing_found(by_ean.error())) return fail(by_ean.error());
  }
  if (!product.sku.empty()) {
    auto by_sku = search_product_by_sku(run.shop, run.log, product.sku);
    if (by_sku && *by_sku >= 1) return std::optional<std::int64_t>(*by_sku);
    if (!by_sku && !nothing_found(by_sku.error())) return fail(by_sku.error());
  }
  return std::optional<std::int64_t>();
}

namespace {

// The product as the change report holds it: old values from what the
// integration last sent it, new ones as sent now.
catalogue::RunChange change_of(const SyncRun& run, const engine::StandardProduct& product,
                               catalogue::ChangeKind kind, std::string shop_product_id) {
  catalogue::RunChange change{.product_id = product.db_product_id,
                              .shop_product_id = std::move(shop_product_id),
                              .name = product.name,
                              .sku = product.sku,
                              .ean = product.ean,
                              .kind = kind,
                              .new_price = product.price,
                              .new_stock = product.stock};
  if (const catalogue::SentStock* last = run.last_sent_of(product.db_product_id)) {
    change.old_price = last->price;
    change.old_stock = last->stock;
  }
  return change;
}

engine::ProductSyncInfo entry_for(const engine::StandardProduct& product, std::int64_t shop_id) {
  return {.wholesaler_product_id = product.wholesaler_product_id,
          .platform_product_id = fmt::format("{}", shop_id),
          .price = product.price,
          .stock = product.stock,
          .ean = product.ean,
          .width = product.width,
          .height = product.height,
          .depth = product.depth};
}

// The outcome is only logged: the product itself is written. A stock the
// shop now holds is noted as sent.
void set_stock(SyncRun& run, const engine::StandardProduct& product, std::int64_t shop_id) {
  const std::int64_t quantity = product.stock;
  auto written = run.stock.set_quantity(shop_id, quantity);
  if (!written) {
    run.log.writef("⚠️  Stock update failed for product {}: {}", shop_id,
                   written.error().message());
    return;
  }
  if (*written) run.log.writef("📦 Stock of product {} set to {}", shop_id, quantity);
  run.note_sent(product.db_product_id, shop_id, quantity, product.price);
}

Status update_product(SyncRun& run, engine::SyncResult& result,
                      const engine::StandardProduct& product, PrestaShopProduct document,
                      std::int64_t shop_id) {
  document.id = shop_id;
  const std::string path = fmt::format("/products/{}", shop_id);
  auto current = run.shop.get(path);
  if (!current) return fail_wrap("update failed", current.error());
  auto body = updated_product_body(*current, document, run.product_schema());
  if (!body) return fail_wrap("update failed", body.error());
  auto answer = run.shop.send_xml("PUT", path, std::move(*body));
  if (!answer) return fail_wrap("update failed", answer.error());
  ++result.updated;
  result.products.push_back(entry_for(product, shop_id));
  run.log.writef("✅ Updated product {} (ID: {})", product.wholesaler_product_id, shop_id);
  if (run.changes != nullptr) {
    const catalogue::SentStock* last = run.last_sent_of(product.db_product_id);
    // Unknown earlier values count as changed: this run is the first to
    // send them.
    const bool price_changed = last == nullptr || last->price != product.price;
    const bool stock_changed = last == nullptr || last->stock != product.stock;
    if (const auto kind = engine::update_kind(price_changed, stock_changed)) {
      run.report(change_of(run, product, *kind, std::to_string(shop_id)));
    }
  }
  set_stock(run, product, shop_id);
  run.images.upload(shop_id, product.image_urls);
  return {};
}

Status create_product(SyncRun& run, engine::SyncResult& result,
                      const engine::StandardProduct& product, const PrestaShopProduct& document) {
  const std::string body = new_product_body(document, run.product_schema());
  run.log.writef("📤 Sending CREATE request for product: {} (SKU: {}, EAN: {})",
                 product.wholesaler_product_id, product.sku, product.ean);
  auto answer = run.shop.send_xml("POST", "/products", body);
  if (!answer) {
    run.log.writef("❌ CREATE request failed: {}", answer.error().message());
    return fail_wrap("create failed", answer.error());
  }
  run.log.writef("📥 CREATE Response (first 500 chars): {}",
                 std::string_view(*answer).substr(0, kLoggedCreateAnswerBytes));
  auto created_id = read_created_product_id(*answer);
  if (!created_id) {
    run.log.writef("⚠️  Failed to parse CREATE response XML: {}", created_id.error().message());
    return fail_wrap("parse response failed", created_id.error());
  }
  const std::int64_t shop_id = *created_id;
  run.log.writef("🔍 Parsed XML - Product ID: {}", shop_id);

  if (shop_id < 1) {
    run.log.writef("❌ CREATE succeeded but got invalid Product ID: {}", shop_id);
    ++result.created;
    run.report(change_of(run, product, catalogue::ChangeKind::kCreated, ""));
    engine::ProductSyncInfo entry;
    entry.wholesaler_product_id = product.wholesaler_product_id;
    entry.platform_product_id = "unknown";
    entry.price = product.price;
    entry.stock = product.stock;
    result.products.push_back(std::move(entry));
    return {};
  }
  // A new product's stock row starts at 0.
  if (product.stock > 0) {
    set_stock(run, product, shop_id);
  } else {
    run.note_sent(product.db_product_id, shop_id, 0, product.price);
  }
  run.images.upload(shop_id, product.image_urls);
  ++result.created;
  run.report(change_of(run, product, catalogue::ChangeKind::kCreated, std::to_string(shop_id)));
  result.products.push_back(entry_for(product, shop_id));
  run.log.writef("✅ Created product {} (ID: {}, Name: {})", product.wholesaler_product_id, shop_id,
                 product.name);
  return {};
}

}  // namespace

void report_failed(const SyncRun& run, const engine::StandardProduct& product,
                   std::string message) {
  if (run.changes == nullptr) return;
  const catalogue::SentStock* last = run.last_sent_of(product.db_product_id);
  catalogue::RunChange change =
      change_of(run, product, catalogue::ChangeKind::kFailed,
                last != nullptr ? std::to_string(last->shop_product_id) : std::string());
  change.error = std::move(message);
  run.report(std::move(change));
}

Status sync_product(SyncRun& run, engine::SyncResult& result,
                    const engine::StandardProduct& product) {
  const std::optional<std::int64_t> shop_id = find_shop_product(run, product);
  ConvertedProduct converted = convert_to_prestashop_product(product, run.log);
  if (converted.ean_left_out) ++run.eans_left_out;
  if (converted.category_defaulted) ++run.categories_defaulted;
  PrestaShopProduct& document = converted.document;
  if (!document.manufacturer.empty()) {
    document.manufacturer_id = run.manufacturers.id_for(document.manufacturer);
  }
  if (shop_id) return update_product(run, result, product, std::move(document), *shop_id);
  return create_product(run, result, product, document);
}

}  // namespace kestrova::shops::prestashop
