#include "shops/prestashop/xml_edit.h"

#include <sstream>

#include <fmt/format.h>

namespace kestrova::shops::prestashop {
namespace {

constexpr std::string_view kSpace = " \t\r\n";

}  // namespace

Result<pugi::xml_node> parse_document(pugi::xml_document& document, std::string_view text) {
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  if (!parsed) {
    return fail(
        fmt::format("XML syntax error at offset {}: {}", parsed.offset, parsed.description()));
  }
  pugi::xml_node root = document.document_element();
  if (!root) return fail("XML answer has no root element");
  return root;
}

std::string element_text(pugi::xml_node element) {
  std::string text;
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  }
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

pugi::xml_node child_element(pugi::xml_node parent, const char* name) {
  pugi::xml_node child = parent.child(name);
  return child ? child : parent.append_child(name);
}

void set_element_text(pugi::xml_node element, std::string_view text) {
  while (pugi::xml_node child = element.first_child()) element.remove_child(child);
  element.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
}

pugi::xml_node language_element(pugi::xml_node field, std::string_view language) {
  for (pugi::xml_node entry : field.children("language")) {
    if (language == entry.attribute("id").value()) return entry;
  }
  pugi::xml_node entry = field.append_child("language");
  entry.append_attribute("id").set_value(std::string(language).c_str());
  return entry;
}

std::string request_text(const pugi::xml_document& document) {
  std::ostringstream out;
  out << R"(<?xml version="1.0" encoding="UTF-8"?>)" << '\n';
  document.save(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

}  // namespace kestrova::shops::prestashop
