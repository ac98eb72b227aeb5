#include "sources/aw_narzedzia_json/api_pages.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrova::sources {
namespace {

using Json = nlohmann::json;

// Pages are read as a stream of parse events straight into the records: a
// page holds thousands of items and building the whole document first cost
// as much as reading it. The stream sees members in the order they are
// written, so the decoder reproduces what reading a parsed document gives:
// a repeated member replaces the earlier one (with its fault), and of
// several faults the one met first in the fixed reading order below is
// reported (items by index, each item's members in their listed order,
// then meta).

// One parsed value as the stream hands it over.
struct Value {
  enum class Type { Null, Boolean, Integer, Unsigned, Float, String, Object, Array };
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string* text = nullptr;

  bool is_container() const { return type == Type::Object || type == Type::Array; }
  bool is_number() const {
    return type == Type::Integer || type == Type::Unsigned || type == Type::Float;
  }

  // As a parsed document names it: "number 2.5", "string", "array".
  std::string shown() const {
    switch (type) {
      case Type::Null:
        return "null";
      case Type::Boolean:
        return "boolean";
      case Type::Integer:
        return fmt::format("number {}", Json(integer).dump());
      case Type::Unsigned:
        return fmt::format("number {}", Json(unsigned_integer).dump());
      case Type::Float:
        return fmt::format("number {}", Json(floating).dump());
      case Type::String:
        return "string";
      case Type::Object:
        return "object";
      case Type::Array:
        return "array";
    }
    return "value";
  }
};

// Members in reading order; a fault's place in that order decides which is
// reported. Values of one item and of meta are numbered from 1; 0 is the
// enclosing value itself.
enum Field : int {
  kWhole = 0,
  kIgnored = -1,
  // every item
  kProductId = 1,
  kUpdatedAt = 2,
  // products
  kProduct = 3,
  kTitle,
  kDescription,
  kBrand,
  kMpn,
  kBarcode,
  kVatCode,
  kCountry,
  kWeight,
  kImages,
  kDimensions,
  kUnit,
  kWidth,
  kHeight,
  kDepth,
  // prices
  kPrice = 3,
  kNetPrice,
  kCurrency,
  kIsPromo,
  // inventories
  kInventory = 3,
  kQuantity,
  // page
  kData = 1,
  kMeta = 2,
  // meta
  kMetaPage = 1,
  kMetaCount,
  kMetaTotalItems,
  kMetaTotalPages,
  kMetaHasPreviousPage,
  kMetaHasNextPage,
};

enum class Section { Data = 0, Meta = 1 };

struct FaultPlace {
  Section section = Section::Data;
  std::size_t item = 0;
  int field = kWhole;
  std::size_t element = 0;  // in images

  auto operator<=>(const FaultPlace&) const = default;
};

struct Fault {
  FaultPlace place;
  std::string message;
};

enum class Frame { Page, Data, Item, Product, Images, Dimensions, Price, Inventory, Meta };

template <typename Page>
class PageReader {
 public:
  using Item = typename decltype(Page::items)::value_type;
  static constexpr bool kProducts = std::is_same_v<Page, ProductsPage>;
  static constexpr bool kPrices = std::is_same_v<Page, PricesPage>;

  // nlohmann SAX interface
  bool null() { return value({.type = Value::Type::Null}); }
  bool boolean(bool v) { return value({.type = Value::Type::Boolean, .boolean = v}); }
  bool number_integer(std::int64_t v) {
    return value({.type = Value::Type::Integer, .integer = v});
  }
  bool number_unsigned(std::uint64_t v) {
    return value({.type = Value::Type::Unsigned, .unsigned_integer = v});
  }
  bool number_float(double v, const std::string&) {
    return value({.type = Value::Type::Float, .floating = v});
  }
  bool string(std::string& v) { return value({.type = Value::Type::String, .text = &v}); }
  bool binary(Json::binary_t&) { return value({.type = Value::Type::String}); }
  bool start_object(std::size_t) { return value({.type = Value::Type::Object}); }
  bool start_array(std::size_t) { return value({.type = Value::Type::Array}); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(std::string& name) {
    if (skip_depth_ == 0) pending_ = field_of(frames_.back(), name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, ..." without the tag.
    std::string_view message = e.what();
    if (const auto tag_end = message.find("] ");
        message.starts_with('[') && tag_end != message.npos) {
      message.remove_prefix(tag_end + 2);
    }
    parse_error_ = std::string(message);
    return false;
  }

  Result<Page> finish() {
    if (parse_error_) return fail(*parse_error_);
    if (!faults_.empty()) {
      const auto first =
          std::min_element(faults_.begin(), faults_.end(),
                           [](const Fault& a, const Fault& b) { return a.place < b.place; });
      return fail(first->message);
    }
    return std::move(page_);
  }

 private:
  static int field_of(Frame frame, std::string_view name) {
    switch (frame) {
      case Frame::Page:
        if (name == "data") return kData;
        if (name == "meta") return kMeta;
        break;
      case Frame::Item:
        if (name == "productId") return kProductId;
        if (name == "updatedAt") return kUpdatedAt;
        if constexpr (kProducts) {
          if (name == "product") return kProduct;
        } else if constexpr (kPrices) {
          if (name == "price") return kPrice;
        } else {
          if (name == "inventory") return kInventory;
        }
        break;
      case Frame::Product:
        if (name == "title") return kTitle;
        if (name == "description") return kDescription;
        if (name == "brand") return kBrand;
        if (name == "mpn") return kMpn;
        if (name == "barcode") return kBarcode;
        if (name == "vatCodePL") return kVatCode;
        if (name == "countryOfOrigin") return kCountry;
        if (name == "weight") return kWeight;
        if (name == "images") return kImages;
        if (name == "dimensions") return kDimensions;
        break;
      case Frame::Dimensions:
        if (name == "unit") return kUnit;
        if (name == "width") return kWidth;
        if (name == "height") return kHeight;
        if (name == "depth") return kDepth;
        break;
      case Frame::Price:
        if (name == "netPrice") return kNetPrice;
        if (name == "currency") return kCurrency;
        if (name == "isPromo") return kIsPromo;
        break;
      case Frame::Inventory:
        if (name == "quantity") return kQuantity;
        break;
      case Frame::Meta:
        if (name == "page") return kMetaPage;
        if (name == "count") return kMetaCount;
        if (name == "totalItems") return kMetaTotalItems;
        if (name == "totalPages") return kMetaTotalPages;
        if (kProducts && name == "hasPreviousPage") return kMetaHasPreviousPage;
        if (name == "hasNextPage") return kMetaHasNextPage;
        break;
      case Frame::Data:
      case Frame::Images:
        break;
    }
    return kIgnored;
  }

  bool value(const Value& v) {
    if (skip_depth_ > 0) {
      if (v.is_container()) ++skip_depth_;
      return true;
    }
    if (frames_.empty()) {
      top(v);
    } else {
      switch (frames_.back()) {
        case Frame::Page:
          page_member(v);
          break;
        case Frame::Data:
          data_element(v);
          break;
        case Frame::Item:
          item_member(v);
          break;
        case Frame::Product:
          product_member(v);
          break;
        case Frame::Images:
          image(v);
          break;
        case Frame::Dimensions:
          dimensions_member(v);
          break;
        case Frame::Price:
          price_member(v);
          break;
        case Frame::Inventory:
          inventory_member(v);
          break;
        case Frame::Meta:
          meta_member(v);
          break;
      }
    }
    return true;
  }

  bool end() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if constexpr (kProducts) {
      if (frames_.back() == Frame::Item) {
        engine::StandardProduct& p = page_.items.back();
        if (!p.manufacturer.empty()) p.attributes["brand"] = p.manufacturer;
        if (!country_.empty()) p.attributes["country_of_origin"] = country_;
      }
    }
    frames_.pop_back();
    return true;
  }

  // A value nobody reads; a container is passed over whole.
  void ignore(const Value& v) {
    if (v.is_container()) skip_depth_ = 1;
  }

  void top(const Value& v) {
    if (v.type == Value::Type::Object) {
      frames_.push_back(Frame::Page);
    } else if (v.type != Value::Type::Null) {
      fault({}, "page", "an object", v);
      ignore(v);
    }
  }

  void page_member(const Value& v) {
    if (pending_ == kData) {
      page_.items.clear();
      forget(Section::Data, 0, std::numeric_limits<std::size_t>::max(), kWhole,
             std::numeric_limits<int>::max());
      enter(v, Value::Type::Array, Frame::Data, {Section::Data}, "data", "an array");
    } else if (pending_ == kMeta) {
      page_.meta = {};
      forget(Section::Meta, 0, 0, kWhole, std::numeric_limits<int>::max());
      enter(v, Value::Type::Object, Frame::Meta, {Section::Meta}, "meta", "an object");
    } else {
      ignore(v);
    }
  }

  void data_element(const Value& v) {
    const std::size_t index = page_.items.size();
    page_.items.emplace_back();
    if constexpr (kProducts) country_.clear();
    if (v.type == Value::Type::Object) {
      frames_.push_back(Frame::Item);
    } else if (v.type != Value::Type::Null) {
      fault({Section::Data, index}, fmt::format("data[{}]", index), "an object", v);
      ignore(v);
    }
  }

  void item_member(const Value& v) {
    Item& item = page_.items.back();
    std::string* id = nullptr;
    if constexpr (kProducts) {
      id = &item.wholesaler_product_id;
    } else {
      id = &item.product_id;
    }
    switch (pending_) {
      case kProductId:
        return text(v, *id, "productId");
      case kUpdatedAt:
        return text(v, unused_text_, "updatedAt");
      case kProduct:
        break;  // kPrice and kInventory share the number
      default:
        return ignore(v);
    }
    if constexpr (kProducts) {
      item.name.clear();
      item.description.clear();
      item.manufacturer.clear();
      item.sku.clear();
      item.ean.clear();
      item.weight = item.width = item.height = item.depth = 0;
      item.image_urls.clear();
      country_.clear();
      forget_item(kProduct, kDepth);
      enter(v, Value::Type::Object, Frame::Product, item_place(kProduct), item_path("product"),
            "an object");
    } else if constexpr (kPrices) {
      item.net_price = 0;
      item.currency.clear();
      forget_item(kPrice, kIsPromo);
      enter(v, Value::Type::Object, Frame::Price, item_place(kPrice), item_path("price"),
            "an object");
    } else {
      item.quantity = 0;
      forget_item(kInventory, kQuantity);
      enter(v, Value::Type::Object, Frame::Inventory, item_place(kInventory),
            item_path("inventory"), "an object");
    }
  }

  void product_member(const Value& v) {
    if constexpr (kProducts) {
      engine::StandardProduct& p = page_.items.back();
      switch (pending_) {
        case kTitle:
          return text(v, p.name, "product.title");
        case kDescription:
          return text(v, p.description, "product.description");
        case kBrand:
          return text(v, p.manufacturer, "product.brand");
        case kMpn:
          return text(v, p.sku, "product.mpn");
        case kBarcode:
          return text(v, p.ean, "product.barcode");
        case kVatCode:
          return text(v, unused_text_, "product.vatCodePL");
        case kCountry:
          return text(v, country_, "product.countryOfOrigin");
        case kWeight:
          return number(v, p.weight, "product.weight");
        case kImages:
          p.image_urls.clear();
          forget_item(kImages, kImages);
          return enter(v, Value::Type::Array, Frame::Images, item_place(kImages),
                       item_path("product.images"), "an array");
        case kDimensions:
          p.width = p.height = p.depth = 0;
          forget_item(kDimensions, kDepth);
          return enter(v, Value::Type::Object, Frame::Dimensions, item_place(kDimensions),
                       item_path("product.dimensions"), "an object");
        default:
          return ignore(v);
      }
    }
  }

  void image(const Value& v) {
    if constexpr (kProducts) {
      std::vector<std::string>& images = page_.items.back().image_urls;
      const std::size_t index = images.size();
      if (v.type == Value::Type::String) {
        images.push_back(std::move(*v.text));
        return;
      }
      images.emplace_back();
      if (v.type != Value::Type::Null) {
        FaultPlace place = item_place(kImages);
        place.element = index;
        fault(place, fmt::format("data[{}].product.images[{}]", page_.items.size() - 1, index),
              "a string", v);
        ignore(v);
      }
    }
  }

  void dimensions_member(const Value& v) {
    if constexpr (kProducts) {
      engine::StandardProduct& p = page_.items.back();
      switch (pending_) {
        case kUnit:
          return text(v, unused_text_, "product.dimensions.unit");
        case kWidth:
          return number(v, p.width, "product.dimensions.width");
        case kHeight:
          return number(v, p.height, "product.dimensions.height");
        case kDepth:
          return number(v, p.depth, "product.dimensions.depth");
        default:
          return ignore(v);
      }
    }
  }

  void price_member(const Value& v) {
    if constexpr (kPrices) {
      PriceItem& price = page_.items.back();
      switch (pending_) {
        case kNetPrice:
          return number(v, price.net_price, "price.netPrice");
        case kCurrency:
          return text(v, price.currency, "price.currency");
        case kIsPromo:
          return boolean(v, unused_flag_, "price.isPromo");
        default:
          return ignore(v);
      }
    }
  }

  void inventory_member(const Value& v) {
    if constexpr (!kProducts && !kPrices) {
      if (pending_ == kQuantity) {
        return integer(v, page_.items.back().quantity, "inventory.quantity");
      }
      ignore(v);
    }
  }

  void meta_member(const Value& v) {
    PageMeta& meta = page_.meta;
    switch (pending_) {
      case kMetaPage:
        return integer(v, unused_integer_, "page");
      case kMetaCount:
        return integer(v, unused_integer_, "count");
      case kMetaTotalItems:
        return integer(v, unused_integer_, "totalItems");
      case kMetaTotalPages:
        return integer(v, meta.total_pages, "totalPages");
      case kMetaHasPreviousPage:
        return boolean(v, unused_flag_, "hasPreviousPage");
      case kMetaHasNextPage:
        return boolean(v, meta.has_next_page, "hasNextPage");
      default:
        return ignore(v);
    }
  }

  // Typed members. Each replaces what an earlier member of the same name
  // set or faulted; null sets the empty value.

  void text(const Value& v, std::string& out, std::string_view name) {
    forget_member();
    if (v.type == Value::Type::String) {
      out = std::move(*v.text);
    } else if (v.type == Value::Type::Null) {
      out.clear();
    } else {
      member_fault(name, "a string", v);
    }
  }

  void number(const Value& v, double& out, std::string_view name) {
    forget_member();
    switch (v.type) {
      case Value::Type::Integer:
        out = static_cast<double>(v.integer);
        break;
      case Value::Type::Unsigned:
        out = static_cast<double>(v.unsigned_integer);
        break;
      case Value::Type::Float:
        out = v.floating;
        break;
      case Value::Type::Null:
        out = 0;
        break;
      default:
        member_fault(name, "a number", v);
    }
  }

  void integer(const Value& v, std::int64_t& out, std::string_view name) {
    forget_member();
    if (v.type == Value::Type::Integer) {
      out = v.integer;
    } else if (v.type == Value::Type::Unsigned &&
               v.unsigned_integer <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(v.unsigned_integer);
    } else if (v.type == Value::Type::Null) {
      out = 0;
    } else {
      member_fault(name, "an integer", v);
    }
  }

  void boolean(const Value& v, bool& out, std::string_view name) {
    forget_member();
    if (v.type == Value::Type::Boolean) {
      out = v.boolean;
    } else if (v.type == Value::Type::Null) {
      out = false;
    } else {
      member_fault(name, "a boolean", v);
    }
  }

  // Opens a container member of the expected type; null leaves it empty.
  void enter(const Value& v, Value::Type expected_type, Frame frame, const FaultPlace& place,
             std::string_view path, std::string_view expected) {
    if (v.type == expected_type) {
      frames_.push_back(frame);
    } else if (v.type != Value::Type::Null) {
      fault(place, path, expected, v);
      ignore(v);
    }
  }

  bool in_meta() const { return frames_.back() == Frame::Meta; }

  FaultPlace item_place(int field) const { return {Section::Data, page_.items.size() - 1, field}; }

  std::string item_path(std::string_view below) const {
    return fmt::format("data[{}].{}", page_.items.size() - 1, below);
  }

  void member_fault(std::string_view name, std::string_view expected, const Value& v) {
    if (in_meta()) {
      fault({Section::Meta, 0, pending_}, fmt::format("meta.{}", name), expected, v);
    } else {
      fault(item_place(pending_), item_path(name), expected, v);
    }
    ignore(v);
  }

  void fault(const FaultPlace& place, std::string_view path, std::string_view expected,
             const Value& v) {
    faults_.push_back({place, fmt::format("{}: expected {}, got {}", path, expected, v.shown())});
  }

  void forget_member() {
    if (faults_.empty()) return;
    if (in_meta()) {
      forget(Section::Meta, 0, 0, pending_, pending_);
    } else {
      forget_item(pending_, pending_);
    }
  }

  void forget_item(int first_field, int last_field) {
    const std::size_t item = page_.items.size() - 1;
    forget(Section::Data, item, item, first_field, last_field);
  }

  void forget(Section section, std::size_t first_item, std::size_t last_item, int first_field,
              int last_field) {
    std::erase_if(faults_, [&](const Fault& f) {
      return f.place.section == section && f.place.item >= first_item &&
             f.place.item <= last_item && f.place.field >= first_field &&
             f.place.field <= last_field;
    });
  }

  Page page_;
  std::vector<Frame> frames_;
  int pending_ = kIgnored;
  std::size_t skip_depth_ = 0;
  std::string country_;  // of the current product, for its attributes
  std::string unused_text_;
  std::int64_t unused_integer_ = 0;
  bool unused_flag_ = false;
  std::vector<Fault> faults_;
  std::optional<std::string> parse_error_;
};

template <typename Page>
Result<Page> decode_page(std::string_view body) {
  PageReader<Page> reader;
  Json::sax_parse(body.begin(), body.end(), &reader);
  return reader.finish();
}

}  // namespace

Result<ProductsPage> decode_products_page(std::string_view body) {
  return decode_page<ProductsPage>(body);
}

Result<PricesPage> decode_prices_page(std::string_view body) {
  return decode_page<PricesPage>(body);
}

Result<InventoriesPage> decode_inventories_page(std::string_view body) {
  return decode_page<InventoriesPage>(body);
}

}  // namespace kestrova::sources
