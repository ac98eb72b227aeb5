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
  converted.ean_left_out = !product.EAN.empty() && !is_valid_ean(product.EAN);
  const std::optional<std::int64_t> named_category = category_id_of(product.Category);
  converted.category_defaulted = !product.Category.empty() && !named_category;
  const std::int64_t category_id = named_category.value_or(kDefaultCategoryId);

  PrestaShopProduct& shop_product = converted.document;
  shop_product = PrestaShopProduct{
      .ID = 0,
      .Reference = product.SKU,
      .Name = {{kLanguage, product.Name}},
      .Description = {{kLanguage, product.Description}},
      .DescriptionShort = {{kLanguage, product.Name}},
      .Price = product.Price,
      .PriceTaxExcluded = product.Price,
      .TaxRulesGroupID = 0,
      .Ean13 = converted.ean_left_out ? std::string() : product.EAN,
      .Manufacturer = product.Manufacturer,
      .Weight = product.Weight,
      .Width = product.Width,
      .Height = product.Height,
      .Depth = product.Depth,
      .Active = 1,
      .MetaTitle = {{kLanguage, product.Name}},
      .MetaDescription = {{kLanguage, product.Description}},
  };
  shop_product.Categories.push_back({{"id", category_id}});
  shop_product.CustomData = product.Attributes;
  for (std::size_t i = 0; i < product.ImageURLs.size(); ++i) {
    shop_product.Images.push_back(image_object(product.ImageURLs[i], i == 0, product.Name));
  }

  log.writef(
      "📋 Converting product {}: Name={}, SKU={}, EAN={}, Price={:.2f}, Stock={}, Category={}, "
      "Active=1",
      product.WholesalerProductID, product.Name, product.SKU, product.EAN, product.Price,
      product.Stock, category_id);
  if (!product.ImageURLs.empty()) {
    log.writef("📸 Added {} images to product {}", product.ImageURLs.size(),
               product.WholesalerProductID);
  }
  return converted;
}

}  // namespace kestrova::shops::prestashop
