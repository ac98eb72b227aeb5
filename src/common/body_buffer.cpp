#include "common/body_buffer.h"

#include <algorithm>
#include <utility>

namespace kestrova::common {
namespace {

// libcurl hands over at most this much per write.
constexpr std::size_t kMinBlock = std::size_t{16} << 10;
// Above the largest size the C allocator still serves from its heap (32 MB
// with glibc), so a block released while joining goes back to the system at
// once instead of staying with the process.
constexpr std::size_t kMaxBlock = std::size_t{64} << 20;

}  // namespace

std::size_t BodyBuffer::next_block_capacity() const {
  std::size_t capacity =
      blocks_.empty() && expected_ > 0 ? expected_ : std::clamp(size_, kMinBlock, kMaxBlock);
  return std::min(capacity, limit_ - size_);
}

bool BodyBuffer::append(std::string_view bytes) {
  if (bytes.size() > limit_ - size_) return false;
  while (!bytes.empty()) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      std::string block;
      block.reserve(std::max<std::size_t>(next_block_capacity(), 1));
      blocks_.push_back(std::move(block));
    }
    std::string& block = blocks_.back();
    const std::size_t room = block.capacity() - block.size();
    const std::size_t taken = std::min(room, bytes.size());
    block.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    size_ += taken;
  }
  return true;
}

std::string BodyBuffer::take() {
  std::string body;
  if (blocks_.size() == 1) {
    body = std::move(blocks_.front());
  } else if (!blocks_.empty()) {
    body.reserve(size_);
    for (std::string& block : blocks_) {
      body.append(block);
      std::string().swap(block);
    }
  }
  blocks_.clear();
  size_ = 0;
  return body;
}

}  // namespace kestrova::common
