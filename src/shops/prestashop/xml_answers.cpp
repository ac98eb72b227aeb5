#include "shops/prestashop/xml_answers.h"

#include <charconv>
#include <string>

#include <fmt/format.h>
#include <pugixml.hpp>

namespace kestrova::shops::prestashop {
namespace {

// An id that is not a number is quoted in the error only this far.
constexpr std::size_t kShownIdLength = 40;

Result<pugi::xml_node> parse_root(pugi::xml_document& document, std::string_view answer) {
  const pugi::xml_parse_result parsed = document.load_buffer(answer.data(), answer.size());
  if (!parsed) {
    return fail(fmt::format("XML syntax error at offset {}: {}", parsed.offset, parsed.description()));
  }
  pugi::xml_node root = document.document_element();
  if (!root) return fail("XML answer has no root element");
  return root;
}

// The element's own character data (text and CDATA), nested elements skipped.
std::string own_text(pugi::xml_node element) {
  std::string text;
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The `id` child of an element as an integer; no child or no text is 0.
Result<std::int64_t> read_id(pugi::xml_node element) {
  const pugi::xml_node id = element.child("id");
  if (!id) return 0;
  const std::string raw = own_text(id);
  std::string_view digits = trim(raw);
  if (digits.empty()) return 0;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return fail(fmt::format("invalid id \"{}\"", std::string_view(raw).substr(0, kShownIdLength)));
  }
  return value;
}

Result<std::vector<std::int64_t>> read_listed_ids(std::string_view answer, const char* list,
                                                  const char* item) {
  pugi::xml_document document;
  auto root = parse_root(document, answer);
  if (!root) return fail(root.error());
  std::vector<std::int64_t> ids;
  for (pugi::xml_node group : root->children(list)) {
    for (pugi::xml_node element : group.children(item)) {
      auto id = read_id(element);
      if (!id) return fail(id.error());
      ids.push_back(*id);
    }
  }
  return ids;
}

}  // namespace

Result<std::vector<std::int64_t>> read_warehouse_ids(std::string_view answer) {
  return read_listed_ids(answer, "warehouses", "warehouse");
}

Result<std::vector<std::int64_t>> read_product_ids(std::string_view answer) {
  return read_listed_ids(answer, "products", "product");
}

Result<std::int64_t> read_created_product_id(std::string_view answer) {
  pugi::xml_document document;
  auto root = parse_root(document, answer);
  if (!root) return fail(root.error());
  return read_id(root->child("product"));
}

}  // namespace kestrova::shops::prestashop
