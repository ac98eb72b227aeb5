// The page decoder reads parse events straight into the records and claims
// to give exactly what decoding the whole page first gives. This checks the
// claim on every run: a reference decoder (nlohmann::json::parse of the page,
// then the mapping written plainly over the document) and the event-driven
// one read the same seeded pages, well-formed and deliberately damaged, and
// must agree on every product and on every failure and its message.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sources/aw_narzedzia_json/api_pages.h"

namespace kestrova::sources {
namespace {

using Json = nlohmann::json;

// ---- The reference: the whole document first, then the mapping. ----

// Reads typed members of a parsed page and keeps the first mismatch in the
// order they are read.
class Members {
 public:
  // The member's value, or nullptr when it is missing or null.
  static const Json* find(const Json& object, std::string_view key) {
    // Missing and null collapse into nullptr here, so the typed readers leave their output as it
    // was in both cases. The parser has already kept the last copy of a repeated member, so an
    // earlier misfit is not seen.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
  }

  void text(const Json& object, std::string_view key, std::string& out, const std::string& where) {
    const Json* value = find(object, key);
    if (value == nullptr) return;
    if (!value->is_string()) return mismatch(where, key, "a string", *value);
    out = value->get<std::string>();
  }

  // Whole numbers count too: is_number holds for signed, unsigned and floating values, so a weight
  // of 5 reads as 5.0 and 18446744073709551615 is rounded to the nearest double.
  void number(const Json& object, std::string_view key, double& out, const std::string& where) {
    const Json* value = find(object, key);
    if (value == nullptr) return;
    if (!value->is_number()) return mismatch(where, key, "a number", *value);
    out = value->get<double>();
  }

  void integer(const Json& object, std::string_view key, std::int64_t& out,
               const std::string& where) {
    const Json* value = find(object, key);
    if (value == nullptr) return;
    // The parser stores a number without a minus sign as unsigned, and is_number_integer is true
    // for both kinds. So -7 takes this branch, 7 takes the next one, and 1.5 falls through to the
    // mismatch.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
      out = value->get<std::int64_t>();
    } else if (value->is_number_unsigned() &&
               value->get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      // The bound just tested makes the cast lossless: 9223372036854775807 passes,
      // 9223372036854775808 is reported as a mismatch.
      out = static_cast<std::int64_t>(value->get<std::uint64_t>());
    } else {
      mismatch(where, key, "an integer", *value);
    }
  }

  void boolean(const Json& object, std::string_view key, bool& out, const std::string& where) {
    const Json* value = find(object, key);
    if (value == nullptr) return;
    if (!value->is_boolean()) return mismatch(where, key, "a boolean", *value);
    out = value->get<bool>();
  }

  // The member when it is of the container type, nullptr when missing or null.
  const Json* container(const Json& parent, std::string_view key, bool object,
                        const std::string& where) {
    const Json* value = find(parent, key);
    if (value == nullptr) return nullptr;
    if (object ? !value->is_object() : !value->is_array()) {
      mismatch(where, key, object ? "an object" : "an array", *value);
      return nullptr;
    }
    return value;
  }

  void fail_value(const std::string& where, std::string_view expected, const Json& value) {
    // Later mismatches are dropped, so the order of the calls in the read functions decides which
    // fault is reported. Reordering those calls changes the expected message.
    if (!fault_) fault_ = fmt::format("{}: expected {}, got {}", where, expected, shown(value));
  }

  bool ok() const { return !fault_; }
  const std::optional<std::string>& fault() const { return fault_; }

 private:
  static std::string shown(const Json& value) {
    if (value.is_number()) return fmt::format("number {}", value.dump());
    return value.type_name();
  }

  void mismatch(const std::string& where, std::string_view key, std::string_view expected,
                const Json& value) {
    fail_value(where.empty() ? std::string(key) : where + "." + std::string(key), expected, value);
  }

  std::optional<std::string> fault_;
};

std::string item_where(std::size_t index, std::string_view below = {}) {
  return below.empty() ? fmt::format("data[{}]", index) : fmt::format("data[{}].{}", index, below);
}

// Reads on after a fault and still appends the record; that does no harm because reference_decode
// then returns the fault instead of the page. The members are read in a fixed order, whatever
// their order in the text.
void read_product(Members& m, const Json& item, std::size_t index,
                  std::vector<engine::StandardProduct>& out) {
  engine::StandardProduct p;
  std::string unused;
  const std::string where = item_where(index);
  m.text(item, "productId", p.wholesaler_product_id, where);
  // The value is thrown away, yet the read matters: an updatedAt of 5 must fail the page. The same
  // goes for vatCodePL and the dimension unit.
  m.text(item, "updatedAt", unused, where);
  if (const Json* product = m.container(item, "product", true, where)) {
    const std::string product_where = item_where(index, "product");
    std::string country;
    m.text(*product, "title", p.name, product_where);
    m.text(*product, "description", p.description, product_where);
    m.text(*product, "brand", p.manufacturer, product_where);
    m.text(*product, "mpn", p.sku, product_where);
    m.text(*product, "barcode", p.ean, product_where);
    m.text(*product, "vatCodePL", unused, product_where);
    m.text(*product, "countryOfOrigin", country, product_where);
    m.number(*product, "weight", p.weight, product_where);
    if (const Json* images = m.container(*product, "images", false, product_where)) {
      for (std::size_t i = 0; i < images->size(); ++i) {
        const Json& image = (*images)[i];
        // A null image keeps its place as an empty string, so a list of one text and one null
        // gives two URLs.
        if (image.is_null()) {
          p.image_urls.emplace_back();
        } else if (image.is_string()) {
          p.image_urls.push_back(image.get<std::string>());
        } else {
          m.fail_value(fmt::format("{}.images[{}]", product_where, i), "a string", image);
        }
      }
    }
    const std::string dimensions_where = item_where(index, "product.dimensions");
    if (const Json* dimensions = m.container(*product, "dimensions", true, product_where)) {
      m.text(*dimensions, "unit", unused, dimensions_where);
      m.number(*dimensions, "width", p.width, dimensions_where);
      m.number(*dimensions, "height", p.height, dimensions_where);
      m.number(*dimensions, "depth", p.depth, dimensions_where);
    }
    // Tested after the reads, so that a missing, null or empty brand leaves no attribute key
    // behind rather than one with an empty text.
    if (!p.manufacturer.empty()) p.attributes["brand"] = p.manufacturer;
    if (!country.empty()) p.attributes["country_of_origin"] = country;
  }
  out.push_back(std::move(p));
}

void read_price(Members& m, const Json& item, std::size_t index, std::vector<PriceItem>& out) {
  PriceItem price;
  std::string unused;
  const std::string where = item_where(index);
  m.text(item, "productId", price.product_id, where);
  m.text(item, "updatedAt", unused, where);
  if (const Json* object = m.container(item, "price", true, where)) {
    const std::string price_where = item_where(index, "price");
    bool promo = false;
    m.number(*object, "netPrice", price.net_price, price_where);
    m.text(*object, "currency", price.currency, price_where);
    m.boolean(*object, "isPromo", promo, price_where);
  }
  out.push_back(std::move(price));
}

void read_inventory(Members& m, const Json& item, std::size_t index,
                    std::vector<InventoryItem>& out) {
  InventoryItem inventory;
  std::string unused;
  const std::string where = item_where(index);
  m.text(item, "productId", inventory.product_id, where);
  m.text(item, "updatedAt", unused, where);
  if (const Json* object = m.container(item, "inventory", true, where)) {
    m.integer(*object, "quantity", inventory.quantity, item_where(index, "inventory"));
  }
  out.push_back(std::move(inventory));
}

// Parses the whole body, then reads data before meta, so a fault in an item outranks one in meta
// wherever the two stand in the text. read_item gets the reader, the item, its index and the list,
// and appends one record per call. with_previous_page says whether hasPreviousPage is
// type-checked; the test sets it for products and not for prices or inventories.
template <typename Page, typename ReadItem>
Result<Page> reference_decode(std::string_view body, bool with_previous_page, ReadItem read_item) {
  Json parsed;
  try {
    parsed = Json::parse(body);
  } catch (const Json::exception& e) {
    // The view points into the exception's own text, so it is copied into a string before the
    // handler ends. Catching the base class covers syntax errors as well as numbers out of range
    // such as 1e400.
    std::string_view message = e.what();
    message.remove_prefix(message.find("] ") + 2);  // the library's "[json.exception...] " tag
    return fail(std::string(message));
  }
  Page page;
  // A body of null is a valid empty page: no items, total_pages 0, has_next_page false.
  if (parsed.is_null()) return page;
  Members m;
  if (!parsed.is_object()) {
    m.fail_value("page", "an object", parsed);
    return fail(*m.fault());
  }
  if (const Json* data = m.container(parsed, "data", false, "")) {
    // Stops after the first item with a fault, since a later item could not change the message.
    for (std::size_t i = 0; i < data->size() && m.ok(); ++i) {
      const Json& item = (*data)[i];
      if (item.is_null()) {
        read_item(m, Json::object(), i, page.items);  // a null item reads as an empty one
      } else if (!item.is_object()) {
        m.fail_value(item_where(i), "an object", item);
      } else {
        read_item(m, item, i, page.items);
      }
    }
  }
  if (const Json* meta = m.container(parsed, "meta", true, "")) {
    std::int64_t unused = 0;
    bool unused_flag = false;
    m.integer(*meta, "page", unused, "meta");
    m.integer(*meta, "count", unused, "meta");
    m.integer(*meta, "totalItems", unused, "meta");
    m.integer(*meta, "totalPages", page.meta.total_pages, "meta");
    if (with_previous_page) m.boolean(*meta, "hasPreviousPage", unused_flag, "meta");
    m.boolean(*meta, "hasNextPage", page.meta.has_next_page, "meta");
  }
  if (!m.ok()) return fail(*m.fault());
  return page;
}

// ---- Pages to read: generated, then damaged. ----

class PageWriter {
 public:
  // One generator drives both page building and damage, so an added or removed draw changes the
  // pages that follow it.
  explicit PageWriter(std::uint32_t seed) : random_(seed) {}

  // The test casts a draw from 0 to 2 into this enum, so a new kind also needs a wider draw there
  // and a case in item().
  enum class Kind { kProducts, kPrices, kInventories };

  // A page; about half of them have members of the wrong type here and
  // there, the others only what the API promises (null included).
  std::string page(Kind kind) {
    // Both fields must be set before the first helper runs: item() picks its member by kind_, and
    // odd() places no misfit while odd_ is false.
    kind_ = kind;
    odd_ = below(2) == 0;
    switch (below(20)) {
      case 0:
        return "null";
      case 1:
        return "[" + item() + "]";
      default:
        break;
    }
    std::vector<std::string> members;
    if (below(10) != 0) members.push_back(member("data", odd(12) ? odd_value() : items()));
    if (below(5) != 0) members.push_back(member("meta", odd(12) ? odd_value() : meta()));
    // This copy is written after the first data member and so must replace it: a misfit or faulty
    // first list then leaves no trace in the outcome.
    if (below(6) == 0) members.push_back(member("data", items()));  // a repeated member
    if (below(6) == 0) members.push_back(member("links", odd_value()));
    return object(members);
  }

  std::uint32_t below(std::uint32_t n) { return random_() % n; }
  std::mt19937& random() { return random_; }

 private:
  std::string items() {
    std::vector<std::string> elements;
    for (std::uint32_t i = below(5); i > 0; --i) {
      elements.push_back(below(15) == 0 ? "null" : odd(15) ? odd_value() : item());
    }
    return array(elements);
  }

  std::string item() {
    std::vector<std::string> members = {member("productId", text()), member("updatedAt", text())};
    switch (kind_) {
      case Kind::kProducts:
        members.push_back(member("product", product()));
        break;
      case Kind::kPrices:
        members.push_back(
            member("price", object({member("netPrice", number()), member("currency", text()),
                                    member("isPromo", flag())})));
        break;
      case Kind::kInventories:
        members.push_back(member("inventory", object({member("quantity", integer())})));
        break;
    }
    return object(shaken(members));
  }

  std::string product() {
    if (odd(15)) return odd_value();
    std::vector<std::string> images;
    for (std::uint32_t i = below(3); i > 0; --i) images.push_back(text());
    return object(shaken({
        member("title", text()),
        member("description", text()),
        member("brand", text()),
        member("mpn", text()),
        member("barcode", text()),
        member("vatCodePL", text()),
        member("countryOfOrigin", text()),
        member("weight", number()),
        member("images", odd(15) ? odd_value() : array(images)),
        member("dimensions",
               odd(15) ? odd_value()
                       : object(shaken({member("unit", text()), member("width", number()),
                                        member("height", number()), member("depth", number())}))),
    }));
  }

  // hasPreviousPage is written for prices and inventories too, where the reference does not look
  // at it, so a misfit there must not fail those pages.
  std::string meta() {
    return object(shaken({member("page", integer()), member("count", integer()),
                          member("totalItems", integer()), member("totalPages", integer()),
                          member("hasPreviousPage", flag()), member("hasNextPage", flag())}));
  }

  // Members in any order; some left out, some repeated (a misfit copy
  // before the member is replaced by it, one after it replaces it), some
  // unknown ones added.
  std::vector<std::string> shaken(std::vector<std::string> members) {
    std::vector<std::string> out;
    for (const std::string& m : members) {
      if (below(12) == 0) continue;
      // Cuts the quoted name up to and including the colon, so that a copy repeats the key:
      // "mpn":"PL" gives "mpn": here. The names hold no colon, so the first one found ends the
      // key.
      const std::string name = m.substr(0, m.find(':') + 1);
      if (below(10) == 0) out.push_back(name + odd_value());
      out.push_back(m);
      if (below(15) == 0) out.push_back(name + (odd_ ? odd_value() : "null"));
    }
    if (below(6) == 0) out.push_back(member("extra", odd_value()));
    // Shuffling separates the order in the text from the order in which the reference reads, which
    // tests that the right fault is picked when a page has several.
    std::shuffle(out.begin(), out.end(), random_);
    return out;
  }

  // A value of the member's type most of the time, otherwise anything.
  std::string text() {
    static const std::vector<std::string> kTexts = {"null",
                                                    R"("")",
                                                    R"("HM-1")",
                                                    R"("Młotek ślusarski")",
                                                    R"("a\"b\\c\/d")",
                                                    R"("\u00e9\n")",
                                                    R"("\ud83d\ude00")",
                                                    R"("PL")",
                                                    R"("http://x/1.jpg")"};
    return odd(8) ? odd_value() : kTexts[below(kTexts.size())];
  }
  std::string number() {
    // Covers the forms JSON allows for a number: sign, fraction, exponent in either case, and the
    // largest unsigned 64-bit value, which must still read as a double.
    static const std::vector<std::string> kNumbers = {
        "0",   "12.5",     "-3", "1e2", "-0.0", "2.5e-3", "1E+2", "18446744073709551615",
        "0.1", "123456789"};
    return odd(8) ? odd_value() : kNumbers[below(kNumbers.size())];
  }
  std::string integer() {
    static const std::vector<std::string> kIntegers = {
        "null", "0", "7", "-2", "9223372036854775807", "-9223372036854775808"};
    return odd(8) ? odd_value() : kIntegers[below(kIntegers.size())];
  }
  std::string flag() { return odd(8) ? odd_value() : (below(2) ? "true" : "false"); }
  // Whether to put a misfit here: one time in `n` on an odd page.
  bool odd(std::uint32_t n) { return odd_ && below(n) == 0; }
  std::string odd_value() {
    // An odd value can fit by chance, as "x" does for a text, so an odd page may still be good.
    // The last two lie just outside the 64-bit integers, one above the unsigned range and one
    // below the signed one; the parser turns them into floating point, which a number member takes
    // and an integer member refuses.
    static const std::vector<std::string> kOdd = {"null",
                                                  "true",
                                                  R"("x")",
                                                  "5",
                                                  "1.5",
                                                  "-7",
                                                  "[]",
                                                  "{}",
                                                  R"([1,"a",null])",
                                                  R"({"a":{"b":[true]}})",
                                                  "18446744073709551616",
                                                  "-9223372036854775809"};
    return kOdd[below(kOdd.size())];
  }

  std::string member(std::string_view name, const std::string& value) {
    return fmt::format("\"{}\"{}:{}{}", name, space(), space(), value);
  }
  std::string object(const std::vector<std::string>& members) { return joined('{', members, '}'); }
  std::string array(const std::vector<std::string>& elements) { return joined('[', elements, ']'); }
  std::string joined(char open, const std::vector<std::string>& parts, char close) {
    std::string out(1, open);
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + space() + parts[i];
    return out + space() + close;
  }
  std::string space() { return below(6) == 0 ? std::string(" \n\t").substr(0, 1 + below(3)) : ""; }

  std::mt19937 random_;
  Kind kind_ = Kind::kProducts;
  bool odd_ = false;
};

// Deliberate damage of the kinds a broken server or proxy produces.
std::string damaged(std::string page, PageWriter& w) {
  // Gives a position from 0 to size() inclusive, so an insert can also land at the very end. The
  // page is captured by reference, so its current size counts.
  const auto at = [&] { return w.below(static_cast<std::uint32_t>(page.size()) + 1); };
  switch (w.below(8)) {
    case 0:  // cut short
      page.resize(at());
      break;
    case 1: {  // a byte that is not UTF-8, or a control character, somewhere
      static const std::vector<std::string> kBytes = {"\xff", "\xc3", "\xed\xa0\x80", "\x01",
                                                      "\xc0\xaf"};
      page.insert(at(), kBytes[w.below(kBytes.size())]);
      break;
    }
    case 2: {  // a number no double or integer holds
      static const std::vector<std::string> kHuge = {"1e400", "-1e400", "1e-400",
                                                     "123456789012345678901234567890"};
      // The digit may belong to a number or sit inside a text. The list [1,"a",null] can become
      // [1e400,1,"a",null], with the huge number as an element of its own; inside a text the
      // insert merely lengthens it. When no digit follows the position the page stays as it was.
      const std::size_t digit = page.find_first_of("0123456789", at());
      if (digit != std::string::npos) page.insert(digit, kHuge[w.below(kHuge.size())] + ",");
      break;
    }
    case 3: {  // escapes, broken or not
      static const std::vector<std::string> kEscapes = {"\\ud800", "\\udc00x", "\\u0000",
                                                        "\\x",     "\\u12",    "\\uD83D\\uDE00"};
      const std::size_t quote = page.find('"', at());
      // An opening quote puts the escape inside the text; a closing one puts it behind the text,
      // where a backslash is a syntax error.
      if (quote != std::string::npos) page.insert(quote + 1, kEscapes[w.below(kEscapes.size())]);
      break;
    }
    case 4: {  // deep nesting in place of a value
      const std::size_t colon = page.find(':', at());
      const std::size_t depth = 1 + w.below(1000);
      if (colon != std::string::npos) {
        // The old value moves to the new key z so that the page can stay well-formed: with depth
        // 2, "a":5 becomes "a":[[1]],"z":5. The nesting then stands where another type was
        // expected, or in an unknown member that has to be skipped.
        page.insert(colon + 1, std::string(depth, '[') + "1" + std::string(depth, ']') + ",\"z\":");
      }
      break;
    }
    case 5:  // a stray or missing bracket
      page.insert(at(), std::string(1, "{}[],:\""[w.below(7)]));
      break;
    case 6:  // something after the page
      page += w.below(2) ? " {}" : "x";
      break;
    default:  // a byte removed
      // at() can equal size(), and the modulo wraps that to 0 so that erase stays in range; the
      // empty check keeps the modulo from dividing by zero.
      if (!page.empty()) page.erase(at() % page.size(), 1);
  }
  return page;
}

// ---- Comparing the outcomes. ----

std::string shown(const engine::StandardProduct& p) {
  // These texts are what gets compared, so a mapped field left out here would go unchecked. A
  // double is formatted as the shortest text that reads back to the same value, so two different
  // weights do not look alike.
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|[{}]|{}", p.wholesaler_product_id, p.name,
                     p.description, p.manufacturer, p.sku, p.ean, p.weight, p.width, p.height,
                     p.depth, fmt::join(p.image_urls, ","), p.attributes.dump());
}
std::string shown(const PriceItem& p) {
  return fmt::format("{}|{}|{}", p.product_id, p.net_price, p.currency);
}
std::string shown(const InventoryItem& i) { return fmt::format("{}|{}", i.product_id, i.quantity); }

template <typename Page>
std::string shown(const Result<Page>& page) {
  // The prefix keeps a refusal apart from a page, whose text starts with "pages ", and the test
  // counts refusals by it.
  if (!page) return "error: " + page.error().message();
  std::string out =
      fmt::format("pages {} next {}\n", page->meta.total_pages, page->meta.has_next_page);
  // Picks the overload by item type. The overloads have to be declared above this template: they
  // live in the unnamed namespace, where argument-dependent lookup would not find them later.
  for (const auto& item : page->items) out += shown(item) + "\n";
  return out;
}

TEST(ApiPagesEquivalenceTest, EventsGiveWhatTheWholeDocumentGives) {
  PageWriter writer(20240611);
  int pages = 0;
  int good = 0;
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    const auto kind = static_cast<PageWriter::Kind>(writer.below(3));
    std::string page = writer.page(kind);
    // About half the pages are damaged, whether odd or not, so wrong types and broken syntax also
    // meet on one page and both decoders must settle on the same message.
    if (writer.below(2)) page = damaged(std::move(page), writer);
    ++pages;

    std::string events;
    std::string reference;
    switch (kind) {
      case PageWriter::Kind::kProducts:
        events = shown(decode_products_page(page));
        reference = shown(reference_decode<ProductsPage>(page, true, read_product));
        break;
      case PageWriter::Kind::kPrices:
        events = shown(decode_prices_page(page));
        reference = shown(reference_decode<PricesPage>(page, false, read_price));
        break;
      case PageWriter::Kind::kInventories:
        events = shown(decode_inventories_page(page));
        reference = shown(reference_decode<InventoriesPage>(page, false, read_inventory));
        break;
    }
    ASSERT_EQ(events, reference) << "page " << round << ": " << page.substr(0, 2000);
    (reference.starts_with("error: ") ? refused : good) += 1;
  }
  RecordProperty("good_pages", good);
  RecordProperty("refused_pages", refused);
  // Both kinds of outcome are well represented.
  EXPECT_GT(good, pages / 5);
  // With 3000 rounds the limit is 600. Without it, a change to the generator could leave nearly
  // all pages refused, and the comparison would still pass while hardly testing the mapping.
  EXPECT_GT(refused, pages / 5);
}

}  // namespace
}  // namespace kestrova::sources
