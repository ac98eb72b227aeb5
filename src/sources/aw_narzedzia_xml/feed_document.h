#pragma once
// The AW Narzędzia feed parsed whole into a DOM, and its products read from
// it: the reading the feed source used before it streamed, kept as the
// reference the streaming reader (feed_reader.h) is checked against in
// tests. The product does not use it.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "engine/standard_product.h"

namespace pugi {
class xml_document;
}  // namespace pugi

namespace kestrova::sources {

class FeedDocument {
 public:
  // Parses the whole body in place, after converting it to UTF-8 from the
  // encoding its declaration names. Fails on malformed XML, on bytes that
  // are not characters of that encoding or that XML does not allow, on a
  // declared encoding the feed may not use, on entity declarations and on
  // an entity XML does not define outside CDATA.
  static Result<std::unique_ptr<FeedDocument>> parse(std::string body);
  ~FeedDocument();

  // Direct children of the root element named "produkt".
  std::size_t product_count() const;

  // Every product in document order, except those whose numer,
  // indeks_katalogowy or nazwa is empty. Texts are the element's own
  // character data and CDATA, untrimmed; markup nested in them is skipped.
  // Each produkt element is removed once converted, so the products take
  // the memory the document gives back instead of adding to it; call once.
  std::vector<engine::StandardProduct> take_products();

 private:
  FeedDocument();

  std::string body_;  // the parsed document points into these bytes
  std::unique_ptr<pugi::xml_document> document_;
};

}  // namespace kestrova::sources
