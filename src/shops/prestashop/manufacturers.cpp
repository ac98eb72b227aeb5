#include "shops/prestashop/manufacturers.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include "shops/prestashop/xml_answers.h"
#include "shops/prestashop/xml_edit.h"

namespace kestrova::shops::prestashop {
namespace {

std::string new_manufacturer_body(const std::string& name) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("prestashop");
  root.append_attribute("xmlns:xlink").set_value("http://www.w3.org/1999/xlink");
  pugi::xml_node manufacturer = root.append_child("manufacturer");
  set_element_text(manufacturer.append_child("name"), name);
  set_element_text(manufacturer.append_child("active"), "1");
  return request_text(document);
}

}  // namespace

std::int64_t ManufacturerDirectory::id_for(const std::string& name) {
  const auto known = known_.find(name);
  if (known != known_.end()) return known->second;
  auto id = look_up_or_create(name);
  if (!id) log_.writef("⚠️  Manufacturer {} left out: {}", name, id.error().message());
  known_.emplace(name, id.value_or(0));
  return id.value_or(0);
}

Result<bool> ManufacturerDirectory::has(const std::string& name) {
  if (const auto known = known_.find(name); known != known_.end()) return known->second > 0;
  auto id = look_up(name);
  if (!id) return fail(id.error());
  if (*id > 0) known_.emplace(name, *id);
  return *id > 0;
}

Result<std::int64_t> ManufacturerDirectory::look_up(const std::string& name) {
  auto listed = shop_.get(fmt::format("/manufacturers?{}", literal_filter("name", name)));
  if (!listed) return fail_wrap("search failed", listed.error());
  auto ids = read_listed_ids(*listed, "manufacturers", "manufacturer");
  if (!ids) return fail_wrap("parse error", ids.error());
  for (const std::int64_t id : *ids) {
    if (id > 0) return id;
  }
  return 0;
}

Result<std::int64_t> ManufacturerDirectory::look_up_or_create(const std::string& name) {
  auto found = look_up(name);
  if (!found) return fail(found.error());
  if (*found > 0) return *found;

  auto created = shop_.send_xml("POST", "/manufacturers", new_manufacturer_body(name));
  if (!created) return fail_wrap("create failed", created.error());
  auto id = read_created_id(*created, "manufacturer");
  if (!id) return fail_wrap("parse response failed", id.error());
  if (*id < 1) return fail("create answer holds no manufacturer id");
  log_.writef("✅ Created manufacturer {} (ID: {})", name, *id);
  return *id;
}

}  // namespace kestrova::shops::prestashop
