/*
 * Reads a whole feed through a pugixml DOM. FeedDocument::parse settles the encoding, converts the
 * body to UTF-8 where needed, runs the text checks and only then lets pugixml parse, because
 * parsing in place overwrites the bytes. take_products then walks the produkt elements, converts
 * each one and deletes it from the tree. The body and the tree belong to the same object, since
 * the tree's texts point into the body.
 */
#include "sources/aw_narzedzia_xml/feed_document.h"

#include <iconv.h>

#include <cerrno>
#include <string_view>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "sources/aw_narzedzia_xml/feed_encoding.h"
#include "sources/aw_narzedzia_xml/feed_numbers.h"
#include "sources/aw_narzedzia_xml/xml_text_checks.h"
#include "sources/units.h"

namespace kestrova::sources {
namespace {

// Passed to pugixml through data() as a C string, which works because the view covers a whole
// literal ending in a null character.
constexpr std::string_view kProduct = "produkt";

// Whitespace-only text is kept where it is an element's only content (a
// picture of spaces still counts as a picture); single text children are
// stored in their element, which halves the nodes of a typical feed.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;

// The element's own character data and CDATA, in order.
std::string own_text(const pugi::xml_node& element) {
  std::string text = element.value();  // text embedded by parse_embed_pcdata
  // Only text that comes first in the element is embedded; later pieces are child nodes. For
  // ab<![CDATA[cd]]>ef the value is "ab" and the children add "cd" and "ef", giving "abcdef".
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    const auto type = child.type();
    if (type == pugi::node_pcdata || type == pugi::node_cdata) text += child.value();
  }
  return text;
}

// Text of nothing but whitespace gives an empty string. For "  a b " the first kept character is
// at 2 and the last at 4, so three characters remain: "a b".
std::string trimmed(std::string text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

void add_pictures(const pugi::xml_node& list, std::vector<std::string>& urls) {
  for (pugi::xml_node picture : list.children("zdjecie")) {
    std::string url = own_text(picture);
    // Tested before trimming: an element without text is skipped, while one holding only spaces
    // still adds an entry, an empty string.
    if (url.empty()) continue;
    urls.push_back(trimmed(std::move(url)));
  }
}

// A repeated element overrides the earlier one, as for a single value.
engine::StandardProduct convert(const pugi::xml_node& product) {
  engine::StandardProduct out;
  // The measures wait in locals because their units come from attributes of the product;
  // converting after the loop also means that only the last of a repeated element counts.
  double weight = 0;
  double width = 0;
  double height = 0;
  double depth = 0;
  for (pugi::xml_node child = product.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    if (name == "numer") {
      out.wholesaler_product_id = own_text(child);
    } else if (name == "indeks_katalogowy") {
      out.sku = own_text(child);
    } else if (name == "nazwa") {
      out.name = own_text(child);
    } else if (name == "cena_tylko_netto") {
      out.price = parse_feed_decimal(own_text(child));
    } else if (name == "vat") {
      out.vat_rate = parse_feed_decimal(own_text(child));
    } else if (name == "stan_liczbowy") {
      out.stock = parse_feed_integer(own_text(child));
    } else if (name == "producent") {
      out.manufacturer = own_text(child);
    } else if (name == "kategoria_wielopoziomowa") {
      out.category = own_text(child);
    } else if (name == "opis_html") {
      out.description = own_text(child);
    } else if (name == "kod_kreskowy") {
      out.ean = own_text(child);
    } else if (name == "zdjecia_list") {
      // Pictures are the exception to overriding: a second zdjecia_list adds its pictures to those
      // already found.
      add_pictures(child, out.image_urls);
    } else if (name == "waga") {
      weight = parse_feed_decimal(own_text(child));
    } else if (name == "wymiar_w") {
      width = parse_feed_decimal(own_text(child));
    } else if (name == "wymiar_g") {
      height = parse_feed_decimal(own_text(child));
    } else if (name == "wymiar_s") {
      depth = parse_feed_decimal(own_text(child));
    }
  }
  // The unit of each measure is the produkt attribute named like it.
  out.weight = convert_to_kg(product.attribute("waga").value(), weight);
  out.width = convert_to_cm(product.attribute("wymiar_w").value(), width);
  out.height = convert_to_cm(product.attribute("wymiar_g").value(), height);
  out.depth = convert_to_cm(product.attribute("wymiar_s").value(), depth);
  // Numbers that cannot be read are 0, so the gross price is derived only when both parts are
  // known and positive. A price of 100 with a rate of 23 gives (0.23 + 1) * 100 = 123.
  if (out.price > 0 && out.vat_rate > 0) out.price_gross = (out.vat_rate / 100 + 1) * out.price;
  return out;
}

// Removes a subtree leaf by leaf: pugixml destroys a removed subtree
// recursively, and a feed may nest elements deeper than the stack allows.
void remove_subtree(pugi::xml_node node) {
  pugi::xml_node current = node;
  for (;;) {
    while (current.first_child()) current = current.first_child();
    // The walk has come back up to the starting node and it has no children left, so removing it
    // below does not recurse.
    if (current == node) break;
    pugi::xml_node parent = current.parent();
    parent.remove_child(current);
    // Going back to the parent lets the next round descend into its next remaining child, so the
    // depth costs no stack.
    current = parent;
  }
  node.parent().remove_child(node);
}

// The body in UTF-8, converted by the C library's iconv: a conversion of its
// own, so the streaming reader's tables are checked against it.
Result<std::string> to_utf8(std::string_view body, FeedEncoding encoding) {
  const std::string from(encoding_name(encoding));
  iconv_t converter = iconv_open("UTF-8", from.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return fail("no conversion from " + from);
  // Three bytes per input byte are enough: the one-byte encodings converted here hold no character
  // above U+FFFF, and the euro sign, one byte in windows-1250, becomes E2 82 AC.
  std::string out(body.size() * 3, '\0');
  // iconv takes a non-const pointer for its input but only advances it and does not write to the
  // bytes.
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  const std::size_t done = iconv(converter, &in, &in_left, &to, &to_left);
  // Closed before the result is tested, so the failure path releases the converter as well.
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) {
    // On failure iconv leaves the input pointer at the byte it could not convert, which gives the
    // offset.
    return fail(fmt::format("byte not defined in {} at offset {}", from,
                            static_cast<std::size_t>(in - body.data())));
  }
  out.resize(out.size() - to_left);
  return out;
}

}  // namespace

// The constructor and destructor are defined here, where pugi::xml_document is a complete type;
// the header only declares it, and unique_ptr needs the full type to delete it.
FeedDocument::FeedDocument() : document_(std::make_unique<pugi::xml_document>()) {}
FeedDocument::~FeedDocument() = default;

Result<std::unique_ptr<FeedDocument>> FeedDocument::parse(std::string body) {
  auto encoding = declared_encoding(body, true);
  if (!encoding) return fail(encoding.error());
  // With whole set to true, declared_encoding gives an encoding or an error but not nullopt, so
  // the second dereference holds a value.
  if (**encoding != FeedEncoding::kUtf8) {
    auto converted = to_utf8(body, **encoding);
    if (!converted) return fail(converted.error());
    body = std::move(*converted);
  }
  // pugixml does not validate UTF-8 and leaves unknown entities as plain text, so these checks
  // have to refuse such a body themselves.
  if (auto fault = utf8_fault(body)) return fail(*fault);
  if (auto fault = entity_declaration_fault(body)) return fail(*fault);
  if (auto fault = entity_fault(body)) return fail(*fault);

  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<FeedDocument> feed(new FeedDocument());
  // The body must reach its final place before parsing: moving a string afterwards could move its
  // bytes away from under the tree.
  feed->body_ = std::move(body);
  // The encoding is given explicitly because the declaration of a converted body still names the
  // old one.
  const pugi::xml_parse_result parsed = feed->document_->load_buffer_inplace(
      feed->body_.data(), feed->body_.size(), kParseOptions, pugi::encoding_utf8);
  if (!parsed) {
    const auto offset = static_cast<std::size_t>(parsed.offset);
    return fail(fmt::format("XML syntax error on line {}: {}", line_of(feed->body_, offset),
                            parsed.description()));
  }
  if (!feed->document_->document_element()) return fail("no root element");
  return feed;
}

std::size_t FeedDocument::product_count() const {
  std::size_t count = 0;
  for ([[maybe_unused]] pugi::xml_node product :
       document_->document_element().children(kProduct.data())) {
    ++count;
  }
  return count;
}

std::vector<engine::StandardProduct> FeedDocument::take_products() {
  std::vector<engine::StandardProduct> products;
  // An upper limit, since incomplete products are dropped below.
  products.reserve(product_count());
  pugi::xml_node root = document_->document_element();
  pugi::xml_node product = root.child(kProduct.data());
  while (product) {
    // Fetched before the removal, after which the current node can no longer lead to its sibling.
    const pugi::xml_node next = product.next_sibling(kProduct.data());
    engine::StandardProduct converted = convert(product);
    remove_subtree(product);
    product = next;
    // Tested after the removal, so a skipped product gives its memory back too.
    if (converted.wholesaler_product_id.empty() || converted.sku.empty() ||
        converted.name.empty()) {
      continue;
    }
    products.push_back(std::move(converted));
  }
  return products;
}

}  // namespace kestrova::sources
