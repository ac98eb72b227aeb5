#include "shops/prestashop/product_conversion.h"

#include "common/value_text.h"

namespace kestrova::shops::prestashop {
namespace {

constexpr char kLanguage[] = "1";
// The shop's default category for products that name none.
constexpr int kDefaultCategoryId = 2;

nlohmann::json image_object(const std::string& url, bool cover, const std::string& name) {
  return {{"id", 0},
          {"url", url},
          {"cover", cover},
          {"alt", {{kLanguage, name}}},
          {"product", {{"id", 0}}}};
}

}  // namespace

PrestaShopProduct convert_to_prestashop_product(const engine::StandardProduct& product,
                                                common::ProcessLog& log) {
  PrestaShopProduct shop_product{
      .ID = 0,
      .Reference = product.SKU,
      .Name = {{kLanguage, product.Name}},
      .Description = {{kLanguage, product.Description}},
      .DescriptionShort = {{kLanguage, product.Name}},
      .Price = product.Price,
      .PriceTaxExcluded = product.Price,
      .TaxRulesGroupID = 0,
      .Ean13 = product.EAN,
      .Manufacturer = product.Manufacturer,
      .Weight = product.Weight,
      .Width = product.Width,
      .Height = product.Height,
      .Depth = product.Depth,
      .Active = 1,
      .MetaTitle = {{kLanguage, product.Name}},
      .MetaDescription = {{kLanguage, product.Description}},
  };
  const nlohmann::json category_id =
      product.Category.empty() ? nlohmann::json(kDefaultCategoryId) : nlohmann::json(product.Category);
  shop_product.Categories.push_back({{"id", category_id}});
  shop_product.CustomData = product.Attributes;
  for (std::size_t i = 0; i < product.ImageURLs.size(); ++i) {
    shop_product.Images.push_back(image_object(product.ImageURLs[i], i == 0, product.Name));
  }

  log.writef("📋 Converting product {}: Name={}, SKU={}, EAN={}, Price={:.2f}, Stock={}, Category={}, Active=1",
             product.WholesalerProductID, product.Name, product.SKU, product.EAN, product.Price,
             product.Stock, common::format_value(category_id));
  if (!product.ImageURLs.empty()) {
    log.writef("📸 Added {} images to product {}", product.ImageURLs.size(), product.WholesalerProductID);
  }
  return shop_product;
}

}  // namespace kestrova::shops::prestashop
