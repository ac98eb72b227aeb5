#include "shops/prestashop/product_conversion.h"

#include "shops/prestashop/field_rules.h"

namespace kestrova::shops::prestashop {
namespace {

constexpr char kLanguage[] = "1";
// The shop's default category ("Home") for products that name none.
constexpr std::int64_t kDefaultCategoryId = 2;

nlohmann::json image_object(const std::string& url, bool cover, const std::string& name) {
  return {{"id", 0},
          {"url", url},
          {"cover", cover},
          {"alt", {{kLanguage, name}}},
          {"product", {{"id", 0}}}};
}

}  // namespace

ConvertedProduct convert_to_prestashop_product(const engine::StandardProduct& product,
                                               common::ProcessLog& log) {
  ConvertedProduct converted;
  converted.ean_left_out = !product.ean.empty() && !is_valid_ean(product.ean);
  const std::optional<std::int64_t> named_category = category_id_of(product.category);
  converted.category_defaulted = !product.category.empty() && !named_category;
  const std::int64_t category_id = named_category.value_or(kDefaultCategoryId);

  PrestaShopProduct& shop_product = converted.document;
  shop_product = PrestaShopProduct{
      .id = 0,
      .reference = product.sku,
      .name = {{kLanguage, product.name}},
      .description = {{kLanguage, product.description}},
      .description_short = {{kLanguage, product.name}},
      .price = product.price,
      .price_tax_excluded = product.price,
      .tax_rules_group_id = 0,
      .ean13 = converted.ean_left_out ? std::string() : product.ean,
      .manufacturer = product.manufacturer,
      .weight = product.weight,
      .width = product.width,
      .height = product.height,
      .depth = product.depth,
      .active = 1,
      .meta_title = {{kLanguage, product.name}},
      .meta_description = {{kLanguage, product.description}},
  };
  shop_product.categories.push_back({{"id", category_id}});
  shop_product.custom_data = product.attributes;
  for (std::size_t i = 0; i < product.image_urls.size(); ++i) {
    shop_product.images.push_back(image_object(product.image_urls[i], i == 0, product.name));
  }

  log.writef(
      "📋 Converting product {}: Name={}, SKU={}, EAN={}, Price={:.2f}, Stock={}, Category={}, "
      "Active=1",
      product.wholesaler_product_id, product.name, product.sku, product.ean, product.price,
      product.stock, category_id);
  if (!product.image_urls.empty()) {
    log.writef("📸 Added {} images to product {}", product.image_urls.size(),
               product.wholesaler_product_id);
  }
  return converted;
}

}  // namespace kestrova::shops::prestashop
