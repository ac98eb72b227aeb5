#include "shops/prestashop/product_document.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include "common/value_text.h"
#include "shops/prestashop/field_rules.h"
#include "shops/prestashop/xml_edit.h"

namespace kestrova::shops::prestashop {
namespace {

constexpr char kLanguage[] = "1";
constexpr char kXlinkNamespace[] = "http://www.w3.org/1999/xlink";

enum class Purpose { kCreate, kUpdate };

std::string amount(double value) { return fmt::format("{:.2f}", value); }

// Writes a field the shop's version has; others are left out.
void set_field(pugi::xml_node product, const ProductSchema& schema, const char* field,
               std::string_view text) {
  if (!schema.has(field)) return;
  set_element_text(child_element(product, field), text);
}

void set_amount(pugi::xml_node product, const ProductSchema& schema, const char* field,
                double value) {
  if (value > 0) set_field(product, schema, field, amount(value));
}

void set_translated(pugi::xml_node product, const ProductSchema& schema, const char* field,
                    const LanguageTexts& texts, bool plain = false) {
  if (!schema.has(field)) return;
  for (const auto& [language, text] : texts) {
    const std::string value = plain ? plain_meta_text(text) : text;
    // A text the source lacks leaves the shop's one.
    if (value.empty()) continue;
    set_element_text(language_element(child_element(product, field), language),
                     cut_to_characters(value, schema.max_size(field)));
  }
}

std::string name_in_language(const PrestaShopProduct& product) {
  const auto found = product.name.find(kLanguage);
  return found == product.name.end() ? std::string() : found->second;
}

std::string category_of(const PrestaShopProduct& product) {
  if (product.categories.empty()) return {};
  const nlohmann::json& category = product.categories.front();
  if (!category.is_object() || !category.contains("id")) return {};
  return common::format_value(category["id"]);
}

bool has_category(pugi::xml_node product) {
  for (pugi::xml_node category : product.child("associations").child("categories").children()) {
    const std::string id = element_text(category.child("id"));
    if (!id.empty() && id != "0") return true;
  }
  return false;
}

// Files the product under the category alone.
void set_category_association(pugi::xml_node product, const std::string& id) {
  pugi::xml_node categories = child_element(child_element(product, "associations"), "categories");
  while (pugi::xml_node old = categories.first_child()) categories.remove_child(old);
  set_element_text(categories.append_child("category").append_child("id"), id);
}

bool link_rewrite_missing(pugi::xml_node product) {
  for (pugi::xml_node entry : product.child("link_rewrite").children("language")) {
    if (std::string_view(entry.attribute("id").value()) == kLanguage)
      return element_text(entry).empty();
  }
  return true;
}

void remove_read_only(pugi::xml_node product, const ProductSchema& schema) {
  for (const std::string& field : schema.read_only) {
    while (pugi::xml_node element = product.child(field.c_str())) product.remove_child(element);
  }
}

// The managed fields, in the order of the shop's blank schema.
void write_managed_fields(pugi::xml_node product, const PrestaShopProduct& fields,
                          const ProductSchema& schema, Purpose purpose) {
  const bool creating = purpose == Purpose::kCreate;
  // A product in no category does not show in the shop; one the owner filed
  // stays where it is.
  const std::string category = creating || !has_category(product) ? category_of(fields) : "";
  if (fields.manufacturer_id > 0) {
    set_field(product, schema, "id_manufacturer", fmt::format("{}", fields.manufacturer_id));
  }
  if (!category.empty()) set_field(product, schema, "id_category_default", category);
  if (!fields.reference.empty()) set_field(product, schema, "reference", fields.reference);
  set_amount(product, schema, "width", fields.width);
  set_amount(product, schema, "height", fields.height);
  set_amount(product, schema, "depth", fields.depth);
  set_amount(product, schema, "weight", fields.weight);
  if (!fields.ean13.empty()) set_field(product, schema, "ean13", fields.ean13);
  // A product saved through the webservice is a finished one, not a draft.
  set_field(product, schema, "state", "1");
  // The shop requires a price on a new product; an update keeps the shop's
  // price when the source has none.
  if (creating || fields.price > 0) set_field(product, schema, "price", amount(fields.price));
  if (fields.price > 0)
    set_field(product, schema, "price_tax_excluded", amount(fields.price_tax_excluded));
  set_field(product, schema, "active", fmt::format("{}", fields.active));
  set_translated(product, schema, "meta_description", fields.meta_description, /*plain=*/true);
  set_translated(product, schema, "meta_title", fields.meta_title, /*plain=*/true);
  if (creating || link_rewrite_missing(product)) {
    const LanguageTexts link_rewrite = {
        {kLanguage, link_rewrite_for(name_in_language(fields), schema.max_size("link_rewrite"))}};
    set_translated(product, schema, "link_rewrite", link_rewrite);
  }
  set_translated(product, schema, "name", fields.name);
  set_translated(product, schema, "description", fields.description);
  set_translated(product, schema, "description_short", fields.description_short);
  if (!category.empty()) set_category_association(product, category);
}

// The <product> of a document the shop sent.
Result<pugi::xml_node> shop_product(pugi::xml_document& document, std::string_view shop_answer) {
  auto root = parse_document(document, shop_answer);
  if (!root) return fail(root.error());
  pugi::xml_node product = root->child("product");
  if (!product) return fail("the shop's answer holds no product");
  return product;
}

}  // namespace

std::string new_product_body(const PrestaShopProduct& product, const ProductSchema& schema) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("prestashop");
  root.append_attribute("xmlns:xlink").set_value(kXlinkNamespace);
  write_managed_fields(root.append_child("product"), product, schema, Purpose::kCreate);
  return request_text(document);
}

Result<std::string> updated_product_body(std::string_view shop_answer,
                                         const PrestaShopProduct& product,
                                         const ProductSchema& schema) {
  pugi::xml_document document;
  auto element = shop_product(document, shop_answer);
  if (!element) return fail(element.error());
  remove_read_only(*element, schema);
  write_managed_fields(*element, product, schema, Purpose::kUpdate);
  return request_text(document);
}

Result<std::string> attributes_body(std::string_view shop_answer, const AttributeChanges& changes,
                                    const ProductSchema& schema) {
  pugi::xml_document document;
  auto element = shop_product(document, shop_answer);
  if (!element) return fail(element.error());
  remove_read_only(*element, schema);
  if (!changes.ean13.empty()) set_field(*element, schema, "ean13", changes.ean13);
  set_field(*element, schema, "weight", amount(changes.weight));
  set_field(*element, schema, "width", amount(changes.width));
  set_field(*element, schema, "height", amount(changes.height));
  set_field(*element, schema, "depth", amount(changes.depth));
  if (changes.manufacturer_id > 0) {
    set_field(*element, schema, "id_manufacturer", fmt::format("{}", changes.manufacturer_id));
  }
  return request_text(document);
}

}  // namespace kestrova::shops::prestashop
