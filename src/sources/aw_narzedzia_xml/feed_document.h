#pragma once
// The AW Narzędzia feed parsed into memory, and its products read from it.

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
  // Parses the whole body in place (no second copy of a feed of hundreds of
  // megabytes). Fails on malformed XML, on bytes that are not UTF-8, on a
  // declared encoding other than UTF-8 and on an entity XML does not define
  // outside CDATA.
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
