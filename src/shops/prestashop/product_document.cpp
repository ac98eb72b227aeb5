#include "shops/prestashop/product_document.h"

#include <fmt/format.h>

#include "common/value_text.h"

namespace kestrova::shops::prestashop {
namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

void add_line(std::string& out, int indent, std::string_view content) {
  out.append(static_cast<std::size_t>(indent), ' ');
  out += content;
  out += '\n';
}

void add_simple(std::string& out, std::string_view element, std::string_view content) {
  add_line(out, 4, fmt::format("<{0}>{1}</{0}>", element, content));
}

void add_amount(std::string& out, std::string_view element, double value) {
  add_simple(out, element, fmt::format("{:.2f}", value));
}

void add_languages(std::string& out, std::string_view element, const LanguageTexts& texts) {
  add_line(out, 4, fmt::format("<{}>", element));
  for (const auto& [language, text] : texts) {
    add_line(out, 6, fmt::format(R"(<language id="{}">{}</language>)", language, escape_xml(text)));
  }
  add_line(out, 4, fmt::format("</{}>", element));
}

void add_categories(std::string& out, const std::vector<nlohmann::json>& categories) {
  add_line(out, 4, "<categories>");
  for (const auto& category : categories) {
    if (!category.is_object() || !category.contains("id")) continue;
    const std::string id = escape_xml(common::format_value(category["id"]));
    add_line(out, 6, fmt::format("<category><id>{}</id></category>", id));
  }
  add_line(out, 4, "</categories>");
}

}  // namespace

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string product_to_xml(const PrestaShopProduct& product) {
  std::string out;
  add_line(out, 2, "<product>");
  if (product.ID > 0) add_simple(out, "id", fmt::format("{}", product.ID));
  add_simple(out, "reference", escape_xml(product.Reference));
  add_simple(out, "active", fmt::format("{}", product.Active));
  add_languages(out, "name", product.Name);
  add_languages(out, "description", product.Description);
  add_languages(out, "description_short", product.DescriptionShort);
  if (product.Price > 0) {
    add_amount(out, "price", product.Price);
    add_amount(out, "price_tax_excluded", product.PriceTaxExcluded);
  }
  if (!product.Ean13.empty()) add_simple(out, "ean13", escape_xml(product.Ean13));
  if (!product.Manufacturer.empty()) {
    add_simple(out, "manufacturer_name", escape_xml(product.Manufacturer));
  }
  if (product.Weight > 0) add_amount(out, "weight", product.Weight);
  if (product.Width > 0) add_amount(out, "width", product.Width);
  if (product.Height > 0) add_amount(out, "height", product.Height);
  if (product.Depth > 0) add_amount(out, "depth", product.Depth);
  if (!product.MetaTitle.empty()) add_languages(out, "meta_title", product.MetaTitle);
  if (!product.MetaDescription.empty()) {
    add_languages(out, "meta_description", product.MetaDescription);
  }
  if (!product.Categories.empty()) add_categories(out, product.Categories);
  add_line(out, 2, "</product>");
  return out;
}

std::string product_request_body(const PrestaShopProduct& product) {
  std::string out;
  add_line(out, 0, kDeclaration);
  add_line(out, 0, "<prestashop>");
  out += product_to_xml(product);
  out += "</prestashop>";
  return out;
}

std::string stock_movement_document(std::int64_t product_id, std::int64_t warehouse_id,
                                    std::int64_t quantity) {
  return fmt::format(
      "{}\n"
      "<prestashop>\n"
      "  <stock_movement>\n"
      "    <id_product>{}</id_product>\n"
      "    <id_warehouse>{}</id_warehouse>\n"
      "    <quantity>{}</quantity>\n"
      "    <reason_id>1</reason_id>\n"
      "  </stock_movement>\n"
      "</prestashop>",
      kDeclaration, product_id, warehouse_id, quantity);
}

}  // namespace kestrova::shops::prestashop
