#pragma once
// The AW Narzędzia feed read as its bytes arrive: each produkt element is
// converted when it closes and kept packed, so neither the document nor a
// tree of it is ever held.
//
// The feed is XML in UTF-8, ISO-8859-2, windows-1250 or ISO-8859-1, as its
// declaration says. The reader is strict where the XML is at fault and reads
// nothing from outside the body: no DTD is loaded, entity declarations are
// refused, and an entity XML does not predefine fails the feed. Nesting of
// any depth is read without recursion.
//
// Texts are what the feed's DOM reading gives: an element's own character
// data and CDATA in order, untrimmed, with nested markup skipped, where a
// whitespace-only run of text counts only as the element's only content.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/standard_product.h"

namespace kestrova::sources {

class FeedReader {
 public:
  // Called with every product kept, in document order, as its element
  // closes: the product is valid for the length of the call.
  using OnProduct = std::function<void(const engine::StandardProduct& product)>;

  explicit FeedReader(OnProduct on_product = {});
  ~FeedReader();
  FeedReader(const FeedReader&) = delete;
  FeedReader& operator=(const FeedReader&) = delete;

  // The next bytes of the body, in order, in pieces of any size. Fails with
  // the first fault found (worded "XML syntax error on line N: ..." where a
  // line can be named); once failed, every later call fails the same.
  Status read(std::string_view bytes);

  // The end of the body: fails when the document is not complete.
  Status finish();

  // Direct children of the root element named "produkt" read so far.
  std::size_t product_count() const;

  // Every product read, in document order, except those whose numer,
  // indeks_katalogowy or nazwa is empty. Call once, after finish().
  std::vector<engine::StandardProduct> take_products();

  // True when what was read is an HTML page rather than a feed: its root
  // element is html, or it starts like an HTML page.
  bool is_html_page() const;

 private:
  class Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace kestrova::sources
