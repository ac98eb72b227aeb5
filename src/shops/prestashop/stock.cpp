#include "shops/prestashop/stock.h"

#include <charconv>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "shops/prestashop/xml_edit.h"

namespace kestrova::shops::prestashop {
namespace {

// The row as a document of its own: <prestashop><stock_available>.
std::string row_document(pugi::xml_node row) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("prestashop");
  root.append_attribute("xmlns:xlink").set_value("http://www.w3.org/1999/xlink");
  root.append_copy(row);
  return request_text(document);
}

}  // namespace

Result<std::string> StockRows::row_of(std::int64_t product_id) {
  const auto cached = rows_.find(product_id);
  if (cached != rows_.end()) return cached->second;
  auto answer = shop_.get(fmt::format("/stock_availables?{}&{}&display=full",
                                      literal_filter("id_product", fmt::format("{}", product_id)),
                                      literal_filter("id_product_attribute", "0")));
  if (!answer) return fail_wrap("stock lookup failed", answer.error());
  pugi::xml_document document;
  auto root = parse_document(document, *answer);
  if (!root) return fail_wrap("parse error", root.error());
  const pugi::xml_node row = root->child("stock_availables").child("stock_available");
  if (!row) return fail("the shop lists no stock row for the product");
  return rows_.emplace(product_id, row_document(row)).first->second;
}

Result<std::int64_t> StockRows::quantity(std::int64_t product_id) {
  auto row = row_of(product_id);
  if (!row) return fail(row.error());
  pugi::xml_document document;
  auto root = parse_document(document, *row);
  if (!root) return fail_wrap("parse error", root.error());
  const std::string text = element_text(root->child("stock_available").child("quantity"));
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return fail("the product's stock row holds no quantity");
  }
  return value;
}

Result<bool> StockRows::set_quantity(std::int64_t product_id, std::int64_t quantity) {
  auto row = row_of(product_id);
  if (!row) return fail(row.error());
  pugi::xml_document document;
  auto root = parse_document(document, *row);
  if (!root) return fail_wrap("parse error", root.error());
  pugi::xml_node stock_available = root->child("stock_available");
  const std::string wanted = fmt::format("{}", quantity);
  if (element_text(stock_available.child("quantity")) == wanted) return false;

  const std::string row_id = element_text(stock_available.child("id"));
  if (row_id.empty()) return fail("the product's stock row has no id");
  set_element_text(child_element(stock_available, "quantity"), wanted);
  std::string body = request_text(document);
  auto written = shop_.send_xml("PUT", fmt::format("/stock_availables/{}", row_id), body);
  if (!written) return fail_wrap("stock update failed", written.error());
  rows_[product_id] = std::move(body);
  return true;
}

}  // namespace kestrova::shops::prestashop
