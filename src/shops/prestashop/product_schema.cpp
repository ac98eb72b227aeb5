#include "shops/prestashop/product_schema.h"

#include <limits>
#include <utility>

#include <fmt/format.h>
#include <pugixml.hpp>

namespace kestrova::shops::prestashop {
namespace {

// The product resource as the webservice reference lists it (8.x).
constexpr std::string_view kDocumentedFields[] = {"id",
                                                  "id_manufacturer",
                                                  "id_supplier",
                                                  "id_category_default",
                                                  "new",
                                                  "cache_default_attribute",
                                                  "id_default_image",
                                                  "id_default_combination",
                                                  "id_tax_rules_group",
                                                  "position_in_category",
                                                  "manufacturer_name",
                                                  "quantity",
                                                  "type",
                                                  "id_shop_default",
                                                  "reference",
                                                  "supplier_reference",
                                                  "location",
                                                  "width",
                                                  "height",
                                                  "depth",
                                                  "weight",
                                                  "quantity_discount",
                                                  "ean13",
                                                  "isbn",
                                                  "upc",
                                                  "mpn",
                                                  "cache_is_pack",
                                                  "cache_has_attachments",
                                                  "is_virtual",
                                                  "state",
                                                  "additional_delivery_times",
                                                  "delivery_in_stock",
                                                  "delivery_out_stock",
                                                  "on_sale",
                                                  "online_only",
                                                  "ecotax",
                                                  "minimal_quantity",
                                                  "low_stock_threshold",
                                                  "low_stock_alert",
                                                  "price",
                                                  "wholesale_price",
                                                  "unity",
                                                  "unit_price_ratio",
                                                  "additional_shipping_cost",
                                                  "customizable",
                                                  "text_fields",
                                                  "uploadable_files",
                                                  "active",
                                                  "redirect_type",
                                                  "id_type_redirected",
                                                  "available_for_order",
                                                  "available_date",
                                                  "show_condition",
                                                  "condition",
                                                  "show_price",
                                                  "indexed",
                                                  "visibility",
                                                  "advanced_stock_management",
                                                  "date_add",
                                                  "date_upd",
                                                  "pack_stock_type",
                                                  "meta_description",
                                                  "meta_keywords",
                                                  "meta_title",
                                                  "link_rewrite",
                                                  "name",
                                                  "description",
                                                  "description_short",
                                                  "available_now",
                                                  "available_later",
                                                  "associations"};

// Documented as not writable: a document carrying them is refused.
constexpr std::string_view kNotWritable[] = {"manufacturer_name", "quantity"};

// The limits of the oldest shops the adapter serves (1.6 keeps meta_title
// at 128 characters; later versions say more in their synopsis).
constexpr std::pair<std::string_view, std::size_t> kDocumentedLimits[] = {
    {"name", 128}, {"meta_title", 128}, {"meta_description", 512}, {"link_rewrite", 128}};

}  // namespace

std::size_t ProductSchema::max_size(std::string_view field) const {
  const auto found = max_sizes.find(field);
  if (found != max_sizes.end()) return found->second;
  for (const auto& [name, limit] : kDocumentedLimits) {
    if (name == field) return limit;
  }
  return std::numeric_limits<std::size_t>::max();
}

ProductSchema documented_product_schema() {
  ProductSchema schema;
  for (const std::string_view field : kDocumentedFields) schema.fields.emplace(field);
  for (const std::string_view field : kNotWritable) schema.read_only.emplace(field);
  return schema;
}

Result<ProductSchema> read_product_schema(std::string_view synopsis) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(synopsis.data(), synopsis.size());
  if (!parsed) {
    return fail(
        fmt::format("XML syntax error at offset {}: {}", parsed.offset, parsed.description()));
  }
  const pugi::xml_node product = document.document_element().child("product");
  if (!product) return fail("the schema has no product element");

  ProductSchema schema;
  for (const std::string_view field : kNotWritable) schema.read_only.emplace(field);
  for (pugi::xml_node field : product.children()) {
    if (field.type() != pugi::node_element) continue;
    schema.fields.emplace(field.name());
    if (std::string_view(field.attribute("readOnly").value()) == "true") {
      schema.read_only.emplace(field.name());
    }
    const unsigned max_size = field.attribute("maxSize").as_uint(0);
    if (max_size > 0) schema.max_sizes.emplace(field.name(), max_size);
  }
  return schema;
}

}  // namespace kestrova::shops::prestashop
