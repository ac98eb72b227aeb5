#pragma once
// For tests: the AW Narzędzia feed parsed whole into a DOM, and its products
// read from it. This is how the feed source read feeds before it streamed
// them; it stays as the reference the streaming reader
// (sources/aw_narzedzia_xml/feed_reader.h) is checked against. A body in a
// one-byte encoding is converted by the C library's iconv, a conversion of
// its own, so that the reader's tables are checked as well.

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "common/error.h"
#include "engine/standard_product.h"
#include "sources/aw_narzedzia_xml/feed_encoding.h"
#include "sources/aw_narzedzia_xml/feed_numbers.h"
#include "sources/testing/xml_text_checks.h"
#include "sources/units.h"

namespace kestrova::sources::testing {
namespace dom_reading {

inline constexpr std::string_view kProduct = "produkt";

// Whitespace-only text is kept where it is an element's only content (a
// picture of spaces still counts as a picture); single text children are
// stored in their element, which halves the nodes of a typical feed.
inline constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;

// The element's own character data and CDATA, in order.
inline std::string own_text(const pugi::xml_node& element) {
  std::string text = element.value();  // text embedded by parse_embed_pcdata
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    const auto type = child.type();
    if (type == pugi::node_pcdata || type == pugi::node_cdata) text += child.value();
  }
  return text;
}

inline std::string trimmed(std::string text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

inline void add_pictures(const pugi::xml_node& list, std::vector<std::string>& urls) {
  for (pugi::xml_node picture : list.children("zdjecie")) {
    std::string url = own_text(picture);
    if (url.empty()) continue;
    urls.push_back(trimmed(std::move(url)));
  }
}

// A repeated element overrides the earlier one, as for a single value.
inline engine::StandardProduct convert(const pugi::xml_node& product) {
  engine::StandardProduct out;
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
  if (out.price > 0 && out.vat_rate > 0) out.price_gross = (out.vat_rate / 100 + 1) * out.price;
  return out;
}

// Removes a subtree leaf by leaf: pugixml destroys a removed subtree
// recursively, and a feed may nest elements deeper than the stack allows.
inline void remove_subtree(pugi::xml_node node) {
  pugi::xml_node current = node;
  for (;;) {
    while (current.first_child()) current = current.first_child();
    if (current == node) break;
    pugi::xml_node parent = current.parent();
    parent.remove_child(current);
    current = parent;
  }
  node.parent().remove_child(node);
}

// The body in UTF-8, converted by the C library's iconv: a conversion of its
// own, so the streaming reader's tables are checked against it.
inline Result<std::string> to_utf8(std::string_view body, FeedEncoding encoding) {
  const std::string from(encoding_name(encoding));
  iconv_t converter = iconv_open("UTF-8", from.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return fail("no conversion from " + from);
  std::string out(body.size() * 3, '\0');
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  const std::size_t done = iconv(converter, &in, &in_left, &to, &to_left);
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) {
    return fail(fmt::format("byte not defined in {} at offset {}", from,
                            static_cast<std::size_t>(in - body.data())));
  }
  out.resize(out.size() - to_left);
  return out;
}

}  // namespace dom_reading

class FeedDocument {
 public:
  // Parses the whole body in place, after converting it to UTF-8 from the
  // encoding its declaration names. Fails on malformed XML, on bytes that
  // are not characters of that encoding or that XML does not allow, on a
  // declared encoding the feed may not use, on entity declarations and on
  // an entity XML does not define outside CDATA.
  static Result<std::unique_ptr<FeedDocument>> parse(std::string body) {
    auto encoding = declared_encoding(body, true);
    if (!encoding) return fail(encoding.error());
    if (**encoding != FeedEncoding::kUtf8) {
      auto converted = dom_reading::to_utf8(body, **encoding);
      if (!converted) return fail(converted.error());
      body = std::move(*converted);
    }
    if (auto fault = utf8_fault(body)) return fail(*fault);
    if (auto fault = entity_declaration_fault(body)) return fail(*fault);
    if (auto fault = entity_fault(body)) return fail(*fault);

    std::unique_ptr<FeedDocument> feed(new FeedDocument());
    feed->body_ = std::move(body);
    const pugi::xml_parse_result parsed = feed->document_.load_buffer_inplace(
        feed->body_.data(), feed->body_.size(), dom_reading::kParseOptions, pugi::encoding_utf8);
    if (!parsed) {
      const auto offset = static_cast<std::size_t>(parsed.offset);
      return fail(fmt::format("XML syntax error on line {}: {}", line_of(feed->body_, offset),
                              parsed.description()));
    }
    if (!feed->document_.document_element()) return fail("no root element");
    return feed;
  }

  // Direct children of the root element named "produkt".
  std::size_t product_count() const {
    std::size_t count = 0;
    for ([[maybe_unused]] pugi::xml_node product :
         document_.document_element().children(dom_reading::kProduct.data())) {
      ++count;
    }
    return count;
  }

  // Every product in document order, except those whose numer,
  // indeks_katalogowy or nazwa is empty. Texts are the element's own
  // character data and CDATA, untrimmed; markup nested in them is skipped.
  // Each produkt element is removed once converted; call once.
  std::vector<engine::StandardProduct> take_products() {
    std::vector<engine::StandardProduct> products;
    products.reserve(product_count());
    pugi::xml_node root = document_.document_element();
    pugi::xml_node product = root.child(dom_reading::kProduct.data());
    while (product) {
      const pugi::xml_node next = product.next_sibling(dom_reading::kProduct.data());
      engine::StandardProduct converted = dom_reading::convert(product);
      dom_reading::remove_subtree(product);
      product = next;
      if (converted.wholesaler_product_id.empty() || converted.sku.empty() ||
          converted.name.empty()) {
        continue;
      }
      products.push_back(std::move(converted));
    }
    return products;
  }

 private:
  FeedDocument() = default;

  std::string body_;  // the parsed document points into these bytes
  pugi::xml_document document_;
};

}  // namespace kestrova::sources::testing
