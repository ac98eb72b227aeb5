#include "sources/aw_narzedzia_json/api_pages.h"

#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrova::sources {
namespace {

using Json = nlohmann::json;

// The enclosing value of a member, for messages: "data[3].product",
// "meta". Formatted only when a member does not fit.
struct Where {
  explicit Where(std::string_view page_path = {}) : path(page_path) {}
  explicit Where(std::size_t item_index, std::string_view item_path = {})
      : item(item_index), path(item_path) {}

  std::optional<std::size_t> item;  // index in `data`
  std::string_view path;            // below the item, or from the page

  std::string text() const {
    if (!item) return std::string(path);
    return fmt::format("data[{}]{}{}", *item, path.empty() ? "" : ".", path);
  }
};

// Reads typed members and keeps the first mismatch, so a decoder reads a
// whole record and asks once whether it went well. Texts are moved out of
// the parsed page, which each member is read from once.
class Members {
 public:
  // The member's value, or nullptr when it is missing or null.
  static Json* find(Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
  }

  void text(Json& object, std::string_view key, std::string& out, const Where& where) {
    Json* value = find(object, key);
    if (value == nullptr) return;
    if (!value->is_string()) return mismatch(where, key, "a string", *value);
    out = std::move(value->get_ref<std::string&>());
  }

  void number(Json& object, std::string_view key, double& out, const Where& where) {
    const Json* value = find(object, key);
    if (value == nullptr) return;
    if (!value->is_number()) return mismatch(where, key, "a number", *value);
    out = value->get<double>();
  }

  void integer(Json& object, std::string_view key, std::int64_t& out, const Where& where) {
    const Json* value = find(object, key);
    if (value == nullptr) return;
    if (value->is_number_integer() && !value->is_number_unsigned()) {
      out = value->get<std::int64_t>();
    } else if (value->is_number_unsigned() &&
               value->get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(value->get<std::uint64_t>());
    } else {
      mismatch(where, key, "an integer", *value);
    }
  }

  void boolean(Json& object, std::string_view key, bool& out, const Where& where) {
    const Json* value = find(object, key);
    if (value == nullptr) return;
    if (!value->is_boolean()) return mismatch(where, key, "a boolean", *value);
    out = value->get<bool>();
  }

  // The member when it is an object, nullptr when missing or null.
  Json* object(Json& parent, std::string_view key, const Where& where) {
    Json* value = find(parent, key);
    if (value == nullptr) return nullptr;
    if (!value->is_object()) {
      mismatch(where, key, "an object", *value);
      return nullptr;
    }
    return value;
  }

  // The member when it is an array, nullptr when missing or null.
  Json* array(Json& parent, std::string_view key, const Where& where) {
    Json* value = find(parent, key);
    if (value == nullptr) return nullptr;
    if (!value->is_array()) {
      mismatch(where, key, "an array", *value);
      return nullptr;
    }
    return value;
  }

  void fail_value(std::string_view where, std::string_view expected, const Json& value) {
    if (!fault_) fault_ = fmt::format("{}: expected {}, got {}", where, expected, shown(value));
  }

  bool ok() const { return !fault_; }
  const std::optional<std::string>& fault() const { return fault_; }

 private:
  static std::string shown(const Json& value) {
    if (value.is_number()) return fmt::format("number {}", value.dump());
    return value.type_name();
  }

  void mismatch(const Where& where, std::string_view key, std::string_view expected,
                const Json& value) {
    if (fault_) return;
    const std::string enclosing = where.text();
    fault_ = fmt::format("{}{}{}: expected {}, got {}", enclosing, enclosing.empty() ? "" : ".",
                         key, expected, shown(value));
  }

  std::optional<std::string> fault_;
};

Result<Json> parse_body(std::string_view body) {
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, ..." without the tag.
    std::string_view message = e.what();
    if (const auto tag_end = message.find("] "); message.starts_with('[') && tag_end != message.npos) {
      message.remove_prefix(tag_end + 2);
    }
    return fail(std::string(message));
  }
}

PageMeta read_meta(Members& m, Json& page, bool with_previous_page) {
  PageMeta meta;
  Json* object = m.object(page, "meta", Where{});
  if (object == nullptr) return meta;
  const Where where("meta");
  std::int64_t unused = 0;
  m.integer(*object, "page", unused, where);
  m.integer(*object, "count", unused, where);
  m.integer(*object, "totalItems", unused, where);
  m.integer(*object, "totalPages", meta.total_pages, where);
  bool unused_flag = false;
  if (with_previous_page) m.boolean(*object, "hasPreviousPage", unused_flag, where);
  m.boolean(*object, "hasNextPage", meta.has_next_page, where);
  return meta;
}

// Calls read_item(item, index) for every item of `data` that is an object;
// a null item is read as an empty object.
template <typename ReadItem>
void for_each_item(Members& m, Json& page, ReadItem read_item) {
  Json* data = m.array(page, "data", Where{});
  if (data == nullptr) return;
  for (std::size_t i = 0; i < data->size() && m.ok(); ++i) {
    Json& item = (*data)[i];
    if (item.is_null()) {
      Json empty_item = Json::object();
      read_item(empty_item, i);
    } else if (!item.is_object()) {
      m.fail_value(Where(i).text(), "an object", item);
    } else {
      read_item(item, i);
    }
  }
}

template <typename Page, typename ReadItem>
Result<Page> decode_page(std::string_view body, bool with_previous_page, ReadItem read_item) {
  auto parsed = parse_body(body);
  if (!parsed) return fail(parsed.error());
  Page page;
  if (parsed->is_null()) return page;
  Members m;
  if (!parsed->is_object()) {
    m.fail_value("page", "an object", *parsed);
    return fail(*m.fault());
  }
  for_each_item(m, *parsed, [&](Json& item, std::size_t index) {
    read_item(m, item, index, page.items);
  });
  page.meta = read_meta(m, *parsed, with_previous_page);
  if (!m.ok()) return fail(*m.fault());
  return page;
}

void read_product(Members& m, Json& item, std::size_t index,
                  std::vector<engine::StandardProduct>& out) {
  engine::StandardProduct p;
  std::string unused;
  const Where where(index);
  m.text(item, "productId", p.WholesalerProductID, where);
  m.text(item, "updatedAt", unused, where);
  const Where product_where(index, "product");
  if (Json* product = m.object(item, "product", where)) {
    std::string country;
    m.text(*product, "title", p.Name, product_where);
    m.text(*product, "description", p.Description, product_where);
    m.text(*product, "brand", p.Manufacturer, product_where);
    m.text(*product, "mpn", p.SKU, product_where);
    m.text(*product, "barcode", p.EAN, product_where);
    m.text(*product, "vatCodePL", unused, product_where);
    m.text(*product, "countryOfOrigin", country, product_where);
    m.number(*product, "weight", p.Weight, product_where);
    if (Json* images = m.array(*product, "images", product_where)) {
      p.ImageURLs.reserve(images->size());
      for (std::size_t i = 0; i < images->size(); ++i) {
        Json& image = (*images)[i];
        if (image.is_null()) {
          p.ImageURLs.emplace_back();
        } else if (image.is_string()) {
          p.ImageURLs.push_back(std::move(image.get_ref<std::string&>()));
        } else {
          m.fail_value(fmt::format("{}.images[{}]", product_where.text(), i), "a string", image);
        }
      }
    }
    const Where dimensions_where(index, "product.dimensions");
    if (Json* dimensions = m.object(*product, "dimensions", product_where)) {
      m.text(*dimensions, "unit", unused, dimensions_where);
      m.number(*dimensions, "width", p.Width, dimensions_where);
      m.number(*dimensions, "height", p.Height, dimensions_where);
      m.number(*dimensions, "depth", p.Depth, dimensions_where);
    }
    if (!p.Manufacturer.empty()) p.Attributes["brand"] = p.Manufacturer;
    if (!country.empty()) p.Attributes["country_of_origin"] = country;
  }
  out.push_back(std::move(p));
}

void read_price(Members& m, Json& item, std::size_t index, std::vector<PriceItem>& out) {
  PriceItem price;
  std::string unused;
  const Where where(index);
  m.text(item, "productId", price.product_id, where);
  m.text(item, "updatedAt", unused, where);
  const Where price_where(index, "price");
  if (Json* object = m.object(item, "price", where)) {
    bool promo = false;
    m.number(*object, "netPrice", price.net_price, price_where);
    m.text(*object, "currency", price.currency, price_where);
    m.boolean(*object, "isPromo", promo, price_where);
  }
  out.push_back(std::move(price));
}

void read_inventory(Members& m, Json& item, std::size_t index,
                    std::vector<InventoryItem>& out) {
  InventoryItem inventory;
  std::string unused;
  const Where where(index);
  m.text(item, "productId", inventory.product_id, where);
  m.text(item, "updatedAt", unused, where);
  if (Json* object = m.object(item, "inventory", where)) {
    m.integer(*object, "quantity", inventory.quantity, Where(index, "inventory"));
  }
  out.push_back(std::move(inventory));
}

}  // namespace

Result<ProductsPage> decode_products_page(std::string_view body) {
  return decode_page<ProductsPage>(body, true, read_product);
}

Result<PricesPage> decode_prices_page(std::string_view body) {
  return decode_page<PricesPage>(body, false, read_price);
}

Result<InventoriesPage> decode_inventories_page(std::string_view body) {
  return decode_page<InventoriesPage>(body, false, read_inventory);
}

}  // namespace kestrova::sources
