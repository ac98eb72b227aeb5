/*
 * Builds the JSON texts for the shop's product, stock, price and picture requests. Each builder
 * opens the common "params" wrapper, writes one object per item and closes the scopes in reverse
 * order. Their results come from finish(), which is where a number that could not be written turns
 * into an error. Optional members are left out when the product has no value for them, and the two
 * full product bodies take their price from gross_price.
 */
#include "shops/idosell/request_bodies.h"

#include <cmath>

#include <fmt/format.h>

#include "common/json_writer.h"

namespace kestrova::shops::idosell {
namespace {

using common::JsonWriter;

// Goes out as productVat in the edit and create bodies whatever vat_rate the product has; that
// rate affects the gross price alone.
constexpr int kVatRate = 23;
constexpr int kShopsMask = 1;
// The one size the bodies give a product. The edit, create, stock and attribute bodies must name
// the same id, or a later request would address a different size from the one created.
constexpr char kSizeId[] = "uniw";

// Leaves three scopes open: the root object, "params" and the "products" array. The caller adds
// the product objects and then calls close_params, which ends exactly these three.
void open_params(JsonWriter& out) {
  out.begin_object().key("params").begin_object();
  out.key("settings").begin_object().key("settingAddingProducerAllowed").string("y").end_object();
  out.key("picturesSettings").begin_object().end_object();
  out.key("products").begin_array();
}

void close_params(JsonWriter& out) { out.end_array().end_object().end_object(); }

// kg to whole grams, the fraction dropped.
void write_weight(JsonWriter& out, double weight) {
  // For example, 1.2345 kg is 1234.5 g and goes out as 1234.
  out.key("productWeight").number(std::trunc(weight * 1000));
}

// The depth is sent under the name productLength.
void write_dimensions(JsonWriter& out, double width, double height, double depth) {
  out.key("productDimensions")
      .begin_object()
      .key("productWidth")
      .number(width)
      .key("productHeight")
      .number(height)
      .key("productLength")
      .number(depth)
      .end_object();
}

// One measure above 0 is enough, and write_dimensions then sends all three, so a width of 10 alone
// goes out with height and length 0.
bool has_dimensions(double width, double height, double depth) {
  return width > 0 || height > 0 || depth > 0;
}

// Describes the stock of a single warehouse, with the warehouse id as a number; stock_body sends
// that id as text.
void write_stock_quantities(JsonWriter& out, std::int32_t warehouse_id, std::int64_t stock) {
  out.key("productStocksData")
      .begin_object()
      .key("productStockQuantities")
      .begin_array()
      .begin_object()
      .key("stockId")
      .number(warehouse_id)
      .key("productSizeQuantity")
      .number(stock)
      .end_object()
      .end_array()
      .end_object();
}

}  // namespace

// The order of the checks matters: a gross price that is set wins over the rate. A net price of
// 100 gives 108 at a rate of 8, and 123 at a rate of 0 or below.
double gross_price(const engine::StandardProduct& product) {
  if (product.price_gross != 0) return product.price_gross;
  if (product.vat_rate > 0) return product.price * (product.vat_rate / 100 + 1);
  return product.price * 1.23;
}

// Each entry's product pointer must be set, and both the product and the text behind
// platform_product_id must live until the call returns.
Result<std::string> edit_body(std::span<const EditEntry> entries, std::int32_t warehouse_id) {
  JsonWriter out;
  open_params(out);
  for (const EditEntry& entry : entries) {
    const engine::StandardProduct& product = *entry.product;
    // Worked out once and written twice, so the product and its size carry the same price.
    const double gross = gross_price(product);
    out.begin_object();
    out.key("productId").string(entry.platform_product_id);
    out.key("productDisplayedCode").string(product.sku);
    out.key("productSizeCodeExternal").string(product.sku);
    out.key("productRetailPrice").number(gross);
    out.key("productVat").number(kVatRate);
    out.key("shopsMask").number(kShopsMask);
    out.key("productSizes").begin_array().begin_object();
    out.key("sizeId").string(kSizeId);
    out.key("productCode").string(product.sku);
    out.key("productRetailPrice").number(gross);
    write_stock_quantities(out, warehouse_id, product.stock);
    // Without an EAN the member is left out, so no empty code is sent.
    if (!product.ean.empty()) out.key("productSizeCodeProducer").string(product.ean);
    out.end_object().end_array();
    if (product.weight > 0) write_weight(out, product.weight);
    if (has_dimensions(product.width, product.height, product.depth)) {
      write_dimensions(out, product.width, product.height, product.depth);
    }
    out.end_object();
  }
  close_params(out);
  return std::move(out).finish();
}

// Writes no productId, and leaves out EAN, weight and dimensions; attributes_body can send those
// once the product has an id.
Result<std::string> create_body(std::span<const engine::StandardProduct* const> products,
                                std::int32_t warehouse_id, std::string_view product_in_visible) {
  JsonWriter out;
  open_params(out);
  for (const engine::StandardProduct* product : products) {
    const double gross = gross_price(*product);
    out.begin_object();
    out.key("productDisplayedCode").string(product->sku);
    out.key("productSizeCodeExternal").string(product->sku);
    out.key("productNames")
        .begin_object()
        .key("productNamesLangData")
        .begin_array()
        .begin_object()
        .key("langId")
        .string("pol")
        .key("productName")
        .string(product->name)
        .end_object()
        .end_array()
        .end_object();
    out.key("productLongDescriptions")
        .begin_object()
        .key("productLongDescriptionsLangData")
        .begin_array()
        .begin_object()
        .key("langId")
        .string("pol")
        .key("productLongDescription")
        .string(product->description)
        .end_object()
        .end_array()
        .end_object();
    out.key("productRetailPrice").number(gross);
    out.key("productVat").number(kVatRate);
    // Passed through as given, without a check of the value.
    out.key("productInVisible").string(product_in_visible);
    out.key("shopsMask").number(kShopsMask);
    out.key("productSizes").begin_array().begin_object();
    out.key("sizeId").string(kSizeId);
    out.key("productCode").string(product->sku);
    out.key("productRetailPrice").number(gross);
    write_stock_quantities(out, warehouse_id, product->stock);
    out.end_object().end_array();
    // The settings written by open_params allow a producer to be added, which goes with sending it
    // by name here.
    if (!product->manufacturer.empty()) out.key("producerName").string(product->manufacturer);
    out.end_object();
  }
  close_params(out);
  return std::move(out).finish();
}

Result<std::string> stock_body(std::span<const StockCorrection> corrections,
                               std::int32_t warehouse_id) {
  // This request takes the warehouse id as text, so it is formatted once for the whole batch.
  const std::string stock_id = fmt::format("{}", warehouse_id);
  JsonWriter out;
  out.begin_object().key("params").begin_object().key("products").begin_array();
  for (const StockCorrection& correction : corrections) {
    out.begin_object();
    out.key("ident")
        .begin_object()
        .key("identType")
        .string("id")
        .key("identValue")
        .string(correction.platform_product_id)
        .end_object();
    // A product's stock belongs to its size, so the entry names the product first and then the
    // size inside it.
    out.key("sizes").begin_array().begin_object();
    out.key("ident")
        .begin_object()
        .key("identType")
        .string("id")
        .key("identValue")
        .string(kSizeId)
        .end_object();
    out.key("quantity").begin_object().key("stocks").begin_array().begin_object();
    out.key("stock_id").string(stock_id);
    // "set" makes the quantity an absolute stock and not a change to the present one, so sending
    // the same correction twice asks for the same result.
    out.key("quantity_operation")
        .begin_object()
        .key("operation")
        .string("set")
        .key("quantity")
        .number(correction.stock)
        .end_object();
    out.end_object().end_array().end_object();
    out.end_object().end_array();
    out.end_object();
  }
  out.end_array().end_object().end_object();
  return std::move(out).finish();
}

Result<std::string> price_body(std::span<const PriceCorrection> corrections) {
  JsonWriter out;
  out.begin_object().key("params").begin_object();
  // These settings differ from those of open_params, so the wrapper is opened by hand. It must
  // still leave the same three scopes open, because close_params ends it.
  out.key("settings").begin_object().key("settingModificationType").string("edit").end_object();
  out.key("picturesSettings").begin_object().end_object();
  out.key("products").begin_array();
  for (const PriceCorrection& correction : corrections) {
    // The same rule as gross_price, without the ready gross price that a correction does not have.
    // A change to the rate or to the fallback must be made in both places, or the price update and
    // the full edit would send different prices.
    const double gross = correction.vat_rate > 0
                             ? correction.price * (correction.vat_rate / 100 + 1)
                             : correction.price * 1.23;
    out.begin_object()
        .key("productId")
        .string(correction.platform_product_id)
        .key("productRetailPrice")
        .number(gross)
        .end_object();
  }
  close_params(out);
  return std::move(out).finish();
}

Result<std::string> attributes_body(std::span<const engine::UpdateAttributesProduct> products) {
  JsonWriter out;
  open_params(out);
  for (const auto& product : products) {
    out.begin_object();
    // The id is a number here, while the edit and price bodies send it as text.
    out.key("productId").number(product.product_id);
    // The size entry exists just to carry the EAN, so without one the whole productSizes member is
    // dropped. A product with no details at all still gets an object with its id.
    if (!product.ean.empty()) {
      out.key("productSizes")
          .begin_array()
          .begin_object()
          .key("sizeId")
          .string(kSizeId)
          .key("productSizeCodeProducer")
          .string(product.ean)
          .end_object()
          .end_array();
    }
    if (has_dimensions(product.width, product.height, product.depth)) {
      write_dimensions(out, product.width, product.height, product.depth);
    }
    if (product.weight > 0) write_weight(out, product.weight);
    if (!product.manufacturer.empty()) out.key("producerName").string(product.manufacturer);
    out.end_object();
  }
  close_params(out);
  return std::move(out).finish();
}

Result<std::string> images_body(std::span<const engine::UpdateAttributesProduct> products,
                                std::size_t& entries) {
  // Reset first, so a count left over in the caller's variable cannot leak into the result.
  entries = 0;
  JsonWriter out;
  out.begin_object().key("params").begin_object();
  out.key("productsImagesSettings")
      .begin_object()
      .key("productsImagesSourceType")
      .string("url")
      .end_object();
  out.key("productsImages").begin_array();
  for (const auto& product : products) {
    // Skipped before anything is written or counted, so entries matches the number of objects in
    // the array.
    if (product.image_urls.empty()) continue;
    ++entries;
    out.begin_object();
    out.key("productIdent")
        .begin_object()
        .key("identValue")
        .string(fmt::format("{}", product.product_id))
        .key("productIdentType")
        .string("id")
        .end_object();
    out.key("productImages").begin_array();
    // Pictures are numbered from 1 in the order of the list, so three addresses get 1, 2 and 3.
    for (std::size_t i = 0; i < product.image_urls.size(); ++i) {
      out.begin_object()
          .key("productImageSource")
          .string(product.image_urls[i])
          .key("productImageNumber")
          .number(i + 1)
          .end_object();
    }
    out.end_array().end_object();
  }
  out.end_array().end_object().end_object();
  return std::move(out).finish();
}

}  // namespace kestrova::shops::idosell
