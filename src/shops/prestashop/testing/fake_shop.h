#pragma once
// For tests: the state and answers of a small PrestaShop webservice as its
// documentation describes it, and as strict as a real shop where the
// adapter could go wrong:
// - lists name ids in attributes; JSON only with output_format=JSON;
// - the webservice reads XML only: a JSON or malformed body is refused;
// - a product document is refused when it carries a read-only field
//   (manufacturer_name, quantity), lacks link_rewrite or name in language 1,
//   lacks price on creation, has a text over its schema limit or an ean13
//   that is not up to 13 digits; PUT replaces the whole document, so a
//   partial one blanks what it leaves out;
// - stock is set on stock_availables rows (PUT of the whole row);
//   stock_movements is read-only (405);
// - a picture is a multipart upload in the field "image", and the shop's
//   first picture of a product becomes its cover.
// Not thread-safe: FakeWebservice serialises the calls.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "shops/prestashop/testing/sample_documents.h"

namespace kestrova::shops::prestashop::testing {

// An answer, chosen by a test or given by the shop.
struct Canned {
  int status = 200;
  std::string body{};
  // The connection is dropped after the headers and a few body bytes.
  bool cut = false;
};

struct UploadedFile {
  std::string filename;
  std::string content_type;
  std::string content;
};

struct ShopRequest {
  std::string method;
  std::string path;                                // such as "/api/products/7"
  std::multimap<std::string, std::string> params;  // the query, decoded
  std::string body;
  bool multipart = false;
  std::map<std::string, UploadedFile> files;  // multipart file parts by field name
};

struct FakeImage {
  std::int64_t id = 0;
  std::string filename;
  std::string content_type;
  std::size_t size = 0;
  bool cover = false;
};

class FakeShop {
 public:
  explicit FakeShop(std::string api_url) : api_url_(std::move(api_url)) {}

  Canned answer(const ShopRequest& request) {
    const std::vector<std::string> segments = split_path(request.path);
    if (segments.size() < 2 || segments[0] != "api") return error(404, 0, "Not found");
    if (segments.size() == 4 && segments[1] == "images" && segments[2] == "products") {
      if (request.method != "POST") return method_not_allowed(request.method);
      return upload_image(to_id(segments[3]), request);
    }
    const std::string& resource = segments[1];
    const std::optional<std::int64_t> id =
        segments.size() == 3 ? std::optional<std::int64_t>(to_id(segments[2])) : std::nullopt;
    if (segments.size() > 3) return error(404, 0, "Not found");
    const std::string& method = request.method;
    if (resource == "products") {
      if (method == "GET" && !id) {
        if (param(request, "schema") == "synopsis") return {200, synopsis()};
        return list_products(request);
      }
      if (method == "GET") return get_product(*id);
      if (method == "POST" && !id) return create_product(request.body);
      if (method == "PUT" && id) return update_product(*id, request.body);
      return method_not_allowed(method);
    }
    if (resource == "manufacturers") {
      if (method == "GET" && !id) return list_manufacturers(request);
      if (method == "POST" && !id) return create_manufacturer(request.body);
      return method_not_allowed(method);
    }
    if (resource == "stock_availables") {
      if (method == "GET" && !id) return list_stock(request);
      if (method == "PUT" && id) return update_stock(*id, request.body);
      return method_not_allowed(method);
    }
    if (resource == "stock_movements") {
      if (method == "GET") return {200, list_document("stock_mvts", "stock_mvt", {}, false)};
      return method_not_allowed(method);
    }
    return error(404, 0, fmt::format("Resource of type \"{}\" not found", resource));
  }

  // A product as an owner made it in the back office: the documentation's
  // product in two languages, in categories 2 and 5 (default 5), with a
  // feature; `reference` and `ean` replace its own.
  void add_product(std::int64_t id, const std::string& reference, const std::string& ean,
                   std::int64_t quantity = 0) {
    pugi::xml_document document;
    document.load_string(samples::kOwnersProduct);
    pugi::xml_node product = document.child("prestashop").child("product");
    set_text(product.child("reference"), reference);
    set_text(product.child("ean13"), ean);
    store_product(id, product);
    add_stock_row(id, quantity);
    next_product_id_ = std::max(next_product_id_, id + 1);
  }
  void add_manufacturer(std::int64_t id, std::string name) {
    manufacturers_[id] = std::move(name);
    next_manufacturer_id_ = std::max(next_manufacturer_id_, id + 1);
  }
  // An older shop: its schema lacks the field.
  void drop_schema_field(std::string field) { dropped_fields_.insert(std::move(field)); }
  // Another shop version's limit for a field.
  void set_max_size(std::string field, int size) { max_size_overrides_[std::move(field)] = size; }

  std::vector<std::int64_t> product_ids() const {
    std::vector<std::int64_t> ids;
    for (const auto& [id, document] : products_) ids.push_back(id);
    return ids;
  }
  // The product's element as the shop keeps it, without id.
  std::string product_document(std::int64_t id) const {
    const auto found = products_.find(id);
    return found == products_.end() ? std::string() : found->second;
  }
  // A field's text; for a translated field its language 1 text.
  std::string field(std::int64_t id, const std::string& name) const {
    pugi::xml_document document;
    document.load_string(product_document(id).c_str());
    pugi::xml_node element = document.child("product").child(name.c_str());
    for (pugi::xml_node language : element.children("language")) {
      if (std::string_view(language.attribute("id").value()) == "1") return text_of(language);
    }
    return text_of(element);
  }
  bool has_field(std::int64_t id, const std::string& name) const {
    pugi::xml_document document;
    document.load_string(product_document(id).c_str());
    return static_cast<bool>(document.child("product").child(name.c_str()));
  }
  std::vector<std::string> categories(std::int64_t id) const {
    pugi::xml_document document;
    document.load_string(product_document(id).c_str());
    std::vector<std::string> ids;
    for (pugi::xml_node category :
         document.child("product").child("associations").child("categories").children("category")) {
      ids.push_back(text_of(category.child("id")));
    }
    return ids;
  }
  std::optional<std::int64_t> quantity(std::int64_t product_id) const {
    for (const auto& [row_id, row] : stock_) {
      if (row.product_id == product_id) return row.quantity;
    }
    return std::nullopt;
  }
  std::vector<FakeImage> images(std::int64_t product_id) const {
    const auto found = images_.find(product_id);
    return found == images_.end() ? std::vector<FakeImage>{} : found->second;
  }
  std::map<std::int64_t, std::string> manufacturers() const { return manufacturers_; }

 private:
  struct StockRow {
    std::int64_t product_id = 0;
    std::int64_t quantity = 0;
  };

  static constexpr std::int64_t kFirstNewId = 100;
  static constexpr std::string_view kIndexedFields[] = {"ean13", "reference"};
  static constexpr std::size_t kManufacturerNameLimit = 64;

  // --- documents

  static std::string serialise(const pugi::xml_document& document) {
    std::ostringstream out;
    document.save(out, "", pugi::format_raw);
    return out.str();
  }
  static std::string element_text_of(pugi::xml_node element) {
    std::ostringstream out;
    element.print(out, "", pugi::format_raw);
    return out.str();
  }
  static std::string text_of(pugi::xml_node element) {
    std::string text;
    for (pugi::xml_node child : element.children()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
        text += child.value();
    }
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  }
  static void set_text(pugi::xml_node element, const std::string& text) {
    while (pugi::xml_node child = element.first_child()) element.remove_child(child);
    element.append_child(pugi::node_cdata).set_value(text.c_str());
  }
  static std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
  }
  static bool same_text(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) ==
             std::tolower(static_cast<unsigned char>(y));
    });
  }

  static Canned error(int status, int code, const std::string& message) {
    pugi::xml_document document;
    document.load_string(samples::kError);
    pugi::xml_node entry = document.child("prestashop").child("errors").child("error");
    set_text(entry.child("code"), fmt::format("{}", code));
    set_text(entry.child("message"), message);
    return {status, serialise(document)};
  }
  static Canned method_not_allowed(const std::string& method) {
    return error(405, 0, fmt::format("Method {} is not valid", method));
  }
  static Canned not_xml() {
    return error(400, 127, "XML error : String could not be parsed as XML");
  }

  static std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> segments;
    while (!path.empty()) {
      if (path.front() == '/') {
        path.remove_prefix(1);
        continue;
      }
      const auto end = path.find('/');
      segments.emplace_back(path.substr(0, end));
      path = end == std::string_view::npos ? std::string_view() : path.substr(end);
    }
    return segments;
  }
  static std::int64_t to_id(const std::string& text) { return std::atoll(text.c_str()); }
  static std::string param(const ShopRequest& request, const std::string& key) {
    const auto found = request.params.find(key);
    return found == request.params.end() ? std::string() : found->second;
  }
  // The filters of a list request: field -> value, the literal brackets removed.
  static std::map<std::string, std::string> filters(const ShopRequest& request) {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : request.params) {
      if (!key.starts_with("filter[") || !key.ends_with("]")) continue;
      std::string literal = value;
      if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']') {
        literal = literal.substr(1, literal.size() - 2);
      }
      out[key.substr(7, key.size() - 8)] = literal;
    }
    return out;
  }

  // A list: ids in attributes, or in child elements when asked with display.
  std::string list_document(const char* list, const char* item,
                            const std::vector<std::int64_t>& ids, bool display) const {
    pugi::xml_document document;
    document.load_string(samples::kProductList);
    pugi::xml_node root = document.child("prestashop");
    root.remove_child("products");
    pugi::xml_node listed = root.append_child(list);
    for (const std::int64_t id : ids) {
      pugi::xml_node entry = listed.append_child(item);
      if (display) {
        set_text(entry.append_child("id"), fmt::format("{}", id));
      } else {
        entry.append_attribute("id").set_value(static_cast<long long>(id));
        entry.append_attribute("xlink:href")
            .set_value(fmt::format("{}/{}s/{}", api_url_, item, id).c_str());
      }
    }
    return serialise(document);
  }

  // --- schema

  pugi::xml_document schema_document() const {
    pugi::xml_document document;
    document.load_string(samples::kProductSynopsis);
    pugi::xml_node product = document.child("prestashop").child("product");
    for (const std::string& field : dropped_fields_) product.remove_child(field.c_str());
    for (const auto& [field, size] : max_size_overrides_) {
      pugi::xml_node element = product.child(field.c_str());
      if (!element.attribute("maxSize")) element.append_attribute("maxSize");
      element.attribute("maxSize").set_value(size);
    }
    return document;
  }
  std::string synopsis() const { return serialise(schema_document()); }

  // --- products

  std::optional<Canned> refuse_product(pugi::xml_node product, bool creating) const {
    const pugi::xml_document schema = schema_document();
    const pugi::xml_node fields = schema.child("prestashop").child("product");
    for (pugi::xml_node element : product.children()) {
      if (element.type() != pugi::node_element) continue;
      const pugi::xml_node declared = fields.child(element.name());
      if (std::string_view(declared.attribute("readOnly").value()) == "true") {
        return error(
            400, 93,
            fmt::format("parameter \"{}\" not writable. Please remove this attribute of this XML",
                        element.name()));
      }
      const unsigned limit = declared.attribute("maxSize").as_uint(0);
      std::vector<pugi::xml_node> values;
      if (element.child("language")) {
        for (pugi::xml_node language : element.children("language")) values.push_back(language);
      } else {
        values.push_back(element);
      }
      for (pugi::xml_node value : values) {
        const std::size_t length = characters(text_of(value));
        if (limit > 0 && length > limit) {
          return error(400, 85,
                       fmt::format("Validation error: \"Property Product->{} length ({}) must be "
                                   "lower than {}.\"",
                                   element.name(), length, limit));
        }
      }
    }
    const std::string ean = text_of(product.child("ean13"));
    if (ean.size() > 13 ||
        !std::all_of(ean.begin(), ean.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return error(400, 85, "Validation error: \"Property Product->ean13 is not valid.\"");
    }
    for (const char* required : {"name", "link_rewrite"}) {
      bool present = false;
      for (pugi::xml_node language : product.child(required).children("language")) {
        if (std::string_view(language.attribute("id").value()) == "1")
          present = !text_of(language).empty();
      }
      if (!present) {
        return error(400, 85,
                     fmt::format("Validation error: \"Property Product->{} is empty.\"", required));
      }
    }
    if (creating && !product.child("price")) {
      return error(400, 85, "Validation error: \"Property Product->price is empty.\"");
    }
    return std::nullopt;
  }

  // The product's element from a request body, or the refusal.
  std::optional<Canned> read_product(const std::string& body, pugi::xml_document& document,
                                     pugi::xml_node& product) const {
    if (!document.load_buffer(body.data(), body.size())) return not_xml();
    product = document.child("prestashop").child("product");
    if (!product) return error(400, 0, "Bad XML: no product");
    return std::nullopt;
  }

  void store_product(std::int64_t id, pugi::xml_node product) {
    product.remove_child("id");
    products_[id] = element_text_of(product);
    index_product(id, product);
  }

  // Searched fields are indexed, so a benchmark's thousands of searches
  // stay cheap.
  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  void index_product(std::int64_t id, pugi::xml_node product) {
    for (const auto& [field, value] : indexed_values_[id]) {
      auto [first, last] = index_[field].equal_range(value);
      for (auto entry = first; entry != last; ++entry) {
        if (entry->second == id) {
          index_[field].erase(entry);
          break;
        }
      }
    }
    indexed_values_[id].clear();
    for (const std::string_view indexed_field : kIndexedFields) {
      const std::string field(indexed_field);
      const std::string value = lower(text_of(product.child(field.c_str())));
      index_[field].emplace(value, id);
      indexed_values_[id][field] = value;
    }
  }
  std::set<std::int64_t> indexed(const std::string& field, const std::string& value) const {
    std::set<std::int64_t> ids;
    const auto found = index_.find(field);
    if (found == index_.end()) return ids;
    auto [first, last] = found->second.equal_range(lower(value));
    for (auto entry = first; entry != last; ++entry) ids.insert(entry->second);
    return ids;
  }

  Canned get_product(std::int64_t id) const {
    const auto found = products_.find(id);
    if (found == products_.end()) return error(404, 87, fmt::format("Product not found: {}", id));
    pugi::xml_document stored;
    stored.load_string(found->second.c_str());
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("prestashop");
    root.append_attribute("xmlns:xlink").set_value("http://www.w3.org/1999/xlink");
    pugi::xml_node product = root.append_child("product");
    set_text(product.append_child("id"), fmt::format("{}", id));
    for (pugi::xml_node child : stored.child("product").children()) product.append_copy(child);
    // What the shop derives and shows, but takes no write of.
    const std::int64_t manufacturer = std::atoll(text_of(product.child("id_manufacturer")).c_str());
    const auto name = manufacturers_.find(manufacturer);
    set_text(product.append_child("manufacturer_name"),
             name == manufacturers_.end() ? "" : name->second);
    set_text(product.append_child("quantity"), fmt::format("{}", quantity(id).value_or(0)));
    pugi::xml_node associations = product.child("associations");
    if (!associations) associations = product.append_child("associations");
    associations.remove_child("images");
    pugi::xml_node images = associations.append_child("images");
    for (const FakeImage& image : this->images(id)) {
      set_text(images.append_child("image").append_child("id"), fmt::format("{}", image.id));
    }
    associations.remove_child("stock_availables");
    pugi::xml_node rows = associations.append_child("stock_availables");
    for (const auto& [row_id, row] : stock_) {
      if (row.product_id != id) continue;
      pugi::xml_node entry = rows.append_child("stock_available");
      set_text(entry.append_child("id"), fmt::format("{}", row_id));
      set_text(entry.append_child("id_product_attribute"), "0");
    }
    return {200, serialise(document)};
  }

  Canned list_products(const ShopRequest& request) const {
    const auto wanted = filters(request);
    std::optional<std::set<std::int64_t>> candidates;
    for (const auto& [name, value] : wanted) {
      if (std::ranges::find(kIndexedFields, name) == std::end(kIndexedFields)) continue;
      std::set<std::int64_t> hits = indexed(name, value);
      if (candidates)
        std::erase_if(hits, [&](std::int64_t id) { return !candidates->contains(id); });
      candidates = std::move(hits);
    }
    if (!candidates) {
      candidates.emplace();
      for (const auto& [id, document] : products_) candidates->insert(id);
    }
    std::vector<std::int64_t> ids;
    for (const std::int64_t id : *candidates) {
      bool match = true;
      for (const auto& [name, value] : wanted) {
        if (std::ranges::find(kIndexedFields, name) != std::end(kIndexedFields)) continue;
        match = match && same_text(field(id, name), value);
      }
      if (match) ids.push_back(id);
    }
    if (param(request, "output_format") == "JSON") {
      if (ids.empty()) return {200, "[]"};
      nlohmann::json listed = nlohmann::json::array();
      for (const auto id : ids) listed.push_back({{"id", id}});
      return {200, nlohmann::json{{"products", listed}}.dump()};
    }
    return {200, list_document("products", "product", ids, request.params.contains("display"))};
  }

  Canned create_product(const std::string& body) {
    pugi::xml_document document;
    pugi::xml_node product;
    if (auto refused = read_product(body, document, product)) return *refused;
    if (product.child("id")) return error(400, 90, "id is forbidden when adding a new resource");
    if (auto refused = refuse_product(product, /*creating=*/true)) return *refused;
    const std::int64_t id = next_product_id_++;
    store_product(id, product);
    add_stock_row(id, 0);
    return {201, get_product(id).body};
  }

  Canned update_product(std::int64_t id, const std::string& body) {
    if (!products_.contains(id)) return error(404, 87, fmt::format("Product not found: {}", id));
    pugi::xml_document document;
    pugi::xml_node product;
    if (auto refused = read_product(body, document, product)) return *refused;
    if (text_of(product.child("id")) != fmt::format("{}", id)) {
      return error(400, 89, "id is required when modifying a resource");
    }
    if (auto refused = refuse_product(product, /*creating=*/false)) return *refused;
    store_product(id, product);
    return {200, get_product(id).body};
  }

  // --- stock

  void add_stock_row(std::int64_t product_id, std::int64_t quantity) {
    stock_[next_stock_id_++] = StockRow{.product_id = product_id, .quantity = quantity};
  }

  void fill_row(pugi::xml_node row, std::int64_t row_id, const StockRow& stock) const {
    set_text(row.child("id"), fmt::format("{}", row_id));
    set_text(row.child("id_product"), fmt::format("{}", stock.product_id));
    row.child("id_product")
        .attribute("xlink:href")
        .set_value(fmt::format("{}/products/{}", api_url_, stock.product_id).c_str());
    row.child("id_shop")
        .attribute("xlink:href")
        .set_value(fmt::format("{}/shops/1", api_url_).c_str());
    set_text(row.child("quantity"), fmt::format("{}", stock.quantity));
  }

  Canned list_stock(const ShopRequest& request) const {
    const auto wanted = filters(request);
    std::vector<std::int64_t> ids;
    for (const auto& [row_id, row] : stock_) {
      const auto product = wanted.find("id_product");
      if (product != wanted.end() && product->second != fmt::format("{}", row.product_id)) continue;
      const auto attribute = wanted.find("id_product_attribute");
      if (attribute != wanted.end() && attribute->second != "0") continue;
      ids.push_back(row_id);
    }
    if (param(request, "display") != "full") {
      return {200, list_document("stock_availables", "stock_available", ids, false)};
    }
    pugi::xml_document document;
    document.load_string(samples::kStockAvailables);
    pugi::xml_node list = document.child("prestashop").child("stock_availables");
    const pugi::xml_node sample = list.child("stock_available");
    for (const std::int64_t row_id : ids)
      fill_row(list.append_copy(sample), row_id, stock_.at(row_id));
    list.remove_child(sample);
    return {200, serialise(document)};
  }

  Canned update_stock(std::int64_t row_id, const std::string& body) {
    const auto found = stock_.find(row_id);
    if (found == stock_.end())
      return error(404, 87, fmt::format("Stock available not found: {}", row_id));
    pugi::xml_document document;
    if (!document.load_buffer(body.data(), body.size())) return not_xml();
    const pugi::xml_node row = document.child("prestashop").child("stock_available");
    if (text_of(row.child("id")) != fmt::format("{}", row_id)) {
      return error(400, 89, "id is required when modifying a resource");
    }
    for (const char* required :
         {"id_product", "id_product_attribute", "quantity", "depends_on_stock", "out_of_stock"}) {
      if (text_of(row.child(required)).empty()) {
        return error(
            400, 85,
            fmt::format("Validation error: \"Property StockAvailable->{} is empty.\"", required));
      }
    }
    found->second.quantity = std::atoll(text_of(row.child("quantity")).c_str());
    return {200, body};
  }

  // --- manufacturers

  Canned list_manufacturers(const ShopRequest& request) const {
    const auto wanted = filters(request);
    const auto name = wanted.find("name");
    std::vector<std::int64_t> ids;
    for (const auto& [id, known] : manufacturers_) {
      if (name == wanted.end() || same_text(known, name->second)) ids.push_back(id);
    }
    return {200, list_document("manufacturers", "manufacturer", ids, false)};
  }

  Canned create_manufacturer(const std::string& body) {
    pugi::xml_document posted;
    if (!posted.load_buffer(body.data(), body.size())) return not_xml();
    const std::string name =
        text_of(posted.child("prestashop").child("manufacturer").child("name"));
    if (name.empty())
      return error(400, 85, "Validation error: \"Property Manufacturer->name is empty.\"");
    if (characters(name) > kManufacturerNameLimit) {
      return error(400, 85, "Validation error: \"Property Manufacturer->name is too long.\"");
    }
    const std::int64_t id = next_manufacturer_id_++;
    manufacturers_[id] = name;
    pugi::xml_document document;
    document.load_string(samples::kCreatedManufacturer);
    pugi::xml_node manufacturer = document.child("prestashop").child("manufacturer");
    set_text(manufacturer.child("id"), fmt::format("{}", id));
    set_text(manufacturer.child("name"), name);
    return {201, serialise(document)};
  }

  // --- images

  static bool is_picture(std::string_view data) {
    return data.starts_with("\xFF\xD8\xFF") || data.starts_with("\x89PNG") ||
           data.starts_with("GIF8");
  }

  Canned upload_image(std::int64_t product_id, const ShopRequest& request) {
    if (!products_.contains(product_id)) {
      return error(404, 87, fmt::format("Product not found: {}", product_id));
    }
    const auto file = request.files.find("image");
    if (!request.multipart || file == request.files.end()) {
      return error(400, 67, "Please set an \"image\" parameter with image data for value");
    }
    if (!is_picture(file->second.content)) {
      return error(400, 68,
                   "This type of image format is not recognized, allowed formats are: "
                   "image/gif, image/jpg, image/jpeg, image/pjpeg, image/png, image/x-png");
    }
    std::vector<FakeImage>& images = images_[product_id];
    const FakeImage image{.id = next_image_id_++,
                          .filename = file->second.filename,
                          .content_type = file->second.content_type,
                          .size = file->second.content.size(),
                          .cover = images.empty()};
    images.push_back(image);
    pugi::xml_document document;
    document.load_string(samples::kUploadedImage);
    pugi::xml_node answer = document.child("prestashop").child("image");
    set_text(answer.child("id"), fmt::format("{}", image.id));
    set_text(answer.child("id_product"), fmt::format("{}", product_id));
    set_text(answer.child("position"), fmt::format("{}", images.size()));
    set_text(answer.child("cover"), image.cover ? "1" : "0");
    return {200, serialise(document)};
  }

  const std::string api_url_;
  std::map<std::int64_t, std::string> products_;  // id -> <product> element without id
  std::map<std::string, std::multimap<std::string, std::int64_t>, std::less<>>
      index_;  // field -> lower-case value -> id
  std::map<std::int64_t, std::map<std::string, std::string>>
      indexed_values_;                      // id -> field -> value
  std::map<std::int64_t, StockRow> stock_;  // row id -> row
  std::map<std::int64_t, std::string> manufacturers_;
  std::map<std::int64_t, std::vector<FakeImage>> images_;  // product id -> pictures in order
  std::set<std::string> dropped_fields_;
  std::map<std::string, int> max_size_overrides_;
  std::int64_t next_product_id_ = kFirstNewId;
  std::int64_t next_stock_id_ = 1;
  std::int64_t next_manufacturer_id_ = 1;
  std::int64_t next_image_id_ = 1;
};

}  // namespace kestrova::shops::prestashop::testing
