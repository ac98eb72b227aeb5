// A supplier's feed body through the XML feed reader: the checks on the raw
// text, the in-place parse and the conversion of every product.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sources/aw_narzedzia_xml/feed_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = kestrova::sources::FeedDocument::parse(
      std::string(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  (void)(*document)->product_count();
  (void)(*document)->take_products();
  return 0;
}
