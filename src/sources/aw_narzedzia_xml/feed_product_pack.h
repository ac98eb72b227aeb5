#pragma once
// Products of a feed kept compactly while the feed is still arriving: a
// StandardProduct spends several hundred bytes on its own before its texts,
// which for a feed of short products is several times the feed's own size.
// Only when the whole feed has arrived are they unpacked into the list the
// run needs, so a download that fails on the way never held that list.

#include <cstddef>
#include <string>
#include <vector>

#include "engine/standard_product.h"

namespace kestrova::sources {

class FeedProductPack {
 public:
  // Keeps the fields a feed fills: the texts, the picture URLs and the
  // numbers. db_product_id, url and attributes are not kept: they come
  // back 0, empty and null.
  void add(const engine::StandardProduct& product);

  std::size_t size() const { return count_; }

  // Every product in the order added, leaving the pack empty. Its memory is
  // given back block by block as the list grows.
  std::vector<engine::StandardProduct> unpack();

 private:
  std::vector<std::string> blocks_;  // whole records, each filled up to its capacity
  std::size_t count_ = 0;
};

}  // namespace kestrova::sources
