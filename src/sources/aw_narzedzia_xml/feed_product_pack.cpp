/*
 * Keeps many products in little memory by writing each as a compact record into large string
 * blocks. FeedProductPack::add measures a record, makes sure the last block has room for it and
 * appends it through Writer; unpack reads the blocks back in order through Reader and frees each
 * one when done. The records carry no field names or markers, so both sides must handle the same
 * fields in the same order. A record lies within one block, which lets each block be read on its
 * own.
 */
#include "sources/aw_narzedzia_xml/feed_product_pack.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrova::sources {
namespace {

// Large enough that the per-block cost vanishes, small enough that the
// last, partly filled block is no matter.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// A record: one byte marking which numbers are not zero, those numbers (8
// bytes each), the texts as length and bytes, the picture count and the
// pictures. Lengths are unsigned LEB128 (one byte below 128).

using Numbers = std::array<std::uint64_t, 8>;

template <typename T>
std::uint64_t bits_of(T value) {
  // Copying the bytes keeps the value exact. A number counts as zero by its bits, so a negative
  // zero is still stored and comes back as it was.
  std::uint64_t bits = 0;
  static_assert(sizeof(T) == sizeof bits);
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

template <typename T>
T from_bits(std::uint64_t bits) {
  T value;
  std::memcpy(&value, &bits, sizeof bits);
  return value;
}

// The position here is the number's bit in the marking byte and its index in unpack: price is 0
// and stock is 3. A change of order has to be made in both places.
Numbers numbers_of(const engine::StandardProduct& p) {
  return {bits_of(p.price),  bits_of(p.vat_rate), bits_of(p.price_gross), bits_of(p.stock),
          bits_of(p.weight), bits_of(p.width),    bits_of(p.height),      bits_of(p.depth)};
}

// Must agree with Writer::length, or the size computed in add would be wrong.
std::size_t length_bytes(std::size_t length) {
  std::size_t bytes = 1;
  while (length >= 0x80) {
    length >>= 7;
    ++bytes;
  }
  return bytes;
}

std::size_t text_bytes(std::string_view text) { return length_bytes(text.size()) + text.size(); }

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void byte(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
  // Written in the machine's own byte order, which is enough as Reader takes it back the same way.
  void number(std::uint64_t bits) {
    out_.append(reinterpret_cast<const char*>(&bits), sizeof bits);
  }
  void length(std::size_t length) {
    // Seven bits go out at a time, lowest first, with the high bit set while more follow. 300
    // becomes 0xAC 0x02, which Reader::length turns back into 44 + (2 << 7).
    while (length >= 0x80) {
      byte(static_cast<std::uint8_t>(length | 0x80));
      length >>= 7;
    }
    byte(static_cast<std::uint8_t>(length));
  }
  void text(std::string_view text) {
    length(text.size());
    out_.append(text);
  }

 private:
  std::string& out_;
};

// Reads without checking bounds, so it may only be given a block that Writer filled with complete
// records.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool done() const { return at_ >= in_.size(); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(in_[at_++]); }
  std::uint64_t number() {
    std::uint64_t bits = 0;
    std::memcpy(&bits, in_.data() + at_, sizeof bits);
    at_ += sizeof bits;
    return bits;
  }
  std::size_t length() {
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
      const std::uint8_t b = byte();
      length |= static_cast<std::size_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return length;
    }
  }
  // Made to its exact size: a grown string would keep spare capacity.
  std::string text() {
    const std::size_t size = length();
    std::string out(in_.substr(at_, size));
    at_ += size;
    return out;
  }

 private:
  std::string_view in_;
  std::size_t at_ = 0;
};

}  // namespace

void FeedProductPack::add(const engine::StandardProduct& p) {
  const Numbers numbers = numbers_of(p);
  // The one byte counted at the start is the marking byte.
  std::size_t record = 1;
  for (std::uint64_t bits : numbers) record += bits != 0 ? sizeof bits : 0;
  for (std::string_view text :
       {std::string_view(p.wholesaler_product_id), std::string_view(p.sku),
        std::string_view(p.name), std::string_view(p.description), std::string_view(p.category),
        std::string_view(p.manufacturer), std::string_view(p.ean)}) {
    record += text_bytes(text);
  }
  record += length_bytes(p.image_urls.size());
  for (const std::string& url : p.image_urls) record += text_bytes(url);

  // With the exact size known beforehand, the appends below fit the reserved space, and a block is
  // not copied or enlarged halfway through.
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < record) {
    std::string block;
    // A record larger than kBlockBytes gets a block of its own size.
    block.reserve(std::max(record, kBlockBytes));
    blocks_.push_back(std::move(block));
  }
  // Writer holds a reference into blocks_, so it is created only after any push_back, which could
  // move the strings.
  Writer out(blocks_.back());
  std::uint8_t present = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != 0) present |= static_cast<std::uint8_t>(1U << i);
  }
  out.byte(present);
  for (std::uint64_t bits : numbers) {
    if (bits != 0) out.number(bits);
  }
  out.text(p.wholesaler_product_id);
  out.text(p.sku);
  out.text(p.name);
  out.text(p.description);
  out.text(p.category);
  out.text(p.manufacturer);
  out.text(p.ean);
  out.length(p.image_urls.size());
  for (const std::string& url : p.image_urls) out.text(url);
  ++count_;
}

std::vector<engine::StandardProduct> FeedProductPack::unpack() {
  std::vector<engine::StandardProduct> products;
  products.reserve(count_);
  for (std::string& block : blocks_) {
    Reader in(block);
    while (!in.done()) {
      const std::uint8_t present = in.byte();
      // Starts at zero, so numbers left out of the record come back as 0.
      Numbers numbers{};
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        if ((present & (1U << i)) != 0) numbers[i] = in.number();
      }
      engine::StandardProduct& p = products.emplace_back();
      // A feed has no free attributes; null reads as empty like an empty
      // object, without the allocation an object takes for each product.
      p.attributes = nullptr;
      p.price = from_bits<double>(numbers[0]);
      p.vat_rate = from_bits<double>(numbers[1]);
      p.price_gross = from_bits<double>(numbers[2]);
      p.stock = from_bits<std::int64_t>(numbers[3]);
      p.weight = from_bits<double>(numbers[4]);
      p.width = from_bits<double>(numbers[5]);
      p.height = from_bits<double>(numbers[6]);
      p.depth = from_bits<double>(numbers[7]);
      p.wholesaler_product_id = in.text();
      p.sku = in.text();
      p.name = in.text();
      p.description = in.text();
      p.category = in.text();
      p.manufacturer = in.text();
      p.ean = in.text();
      const std::size_t pictures = in.length();
      p.image_urls.reserve(pictures);
      for (std::size_t i = 0; i < pictures; ++i) p.image_urls.push_back(in.text());
    }
    // Swapping with an empty string gives the memory back at once, where clear would keep the
    // capacity. The packed form thus shrinks as the products grow.
    std::string().swap(block);
  }
  // The pack is empty again and can be filled anew; another unpack before that returns no
  // products.
  blocks_.clear();
  count_ = 0;
  return products;
}

}  // namespace kestrova::sources
