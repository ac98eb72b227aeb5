// A supplier's feed body through the streaming feed reader, in two pieces
// split where the first byte says: the encoding's detection, the parse, the
// conversion of every product and the packing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sources/aw_narzedzia_xml/feed_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = data[0] % (body.size() + 1);
  kestrova::sources::FeedReader reader;
  if (!reader.read(body.substr(0, split))) return 0;
  if (!reader.read(body.substr(split))) return 0;
  if (!reader.finish()) return 0;
  (void)reader.product_count();
  (void)reader.take_products();
  return 0;
}
