#include "shops/prestashop/xml_answers.h"

#include <charconv>
#include <string>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "shops/prestashop/xml_edit.h"

namespace kestrova::shops::prestashop {
namespace {

// An id that is not a number is quoted in the error only this far.
constexpr std::size_t kShownIdLength = 40;

Result<std::int64_t> parse_id(std::string_view raw) {
  const auto first = raw.find_first_not_of(" \t\r\n");
  std::string_view digits =
      first == std::string_view::npos ? std::string_view() : raw.substr(first);
  digits = digits.substr(0, digits.find_last_not_of(" \t\r\n") + 1);
  if (digits.empty()) return 0;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return fail(fmt::format("invalid id \"{}\"", raw.substr(0, kShownIdLength)));
  }
  return value;
}

// The item's `id` attribute, else its `id` child; neither is 0.
Result<std::int64_t> read_id(pugi::xml_node item) {
  if (const pugi::xml_attribute attribute = item.attribute("id"))
    return parse_id(attribute.value());
  const pugi::xml_node id = item.child("id");
  if (!id) return 0;
  return parse_id(element_text(id));
}

}  // namespace

Result<std::vector<std::int64_t>> read_listed_ids(std::string_view answer, const char* list,
                                                  const char* item) {
  pugi::xml_document document;
  auto root = parse_document(document, answer);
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

Result<std::vector<std::int64_t>> read_product_ids(std::string_view answer) {
  return read_listed_ids(answer, "products", "product");
}

Result<std::int64_t> read_created_id(std::string_view answer, const char* element) {
  pugi::xml_document document;
  auto root = parse_document(document, answer);
  if (!root) return fail(root.error());
  const pugi::xml_node created = root->child(element);
  if (!created) return 0;
  const pugi::xml_node id = created.child("id");
  if (!id) return 0;
  return parse_id(element_text(id));
}

Result<std::int64_t> read_created_product_id(std::string_view answer) {
  return read_created_id(answer, "product");
}

}  // namespace kestrova::shops::prestashop
