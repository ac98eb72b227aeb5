#pragma once
// A response body gathered as it arrives, up to a size limit.
//
// What has arrived is never copied while more arrives: bytes go into blocks
// that are each allocated once, and the blocks are joined only when the body
// is complete. Growing one string instead briefly holds the old and the new
// copy at every doubling, so a large download needed twice its size.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::common {

class BodyBuffer {
 public:
  explicit BodyBuffer(std::size_t limit) : limit_(limit) {}

  // The size the body is expected to have (a Content-Length): the first
  // block is made that large, within the limit, so a body of that size
  // arrives in one block and is handed over without a copy.
  void expect(std::size_t size) { expected_ = size; }

  // Adds the bytes, or adds nothing and answers false when they would take
  // the body past the limit. Throws std::bad_alloc when memory runs out.
  bool append(std::string_view bytes);

  std::size_t size() const { return size_; }

  // The whole body, leaving the buffer empty. Each block is released as soon
  // as it is copied, so joining needs about one block more than the body.
  std::string take();

 private:
  std::size_t next_block_capacity() const;

  std::size_t limit_;
  std::size_t expected_ = 0;
  std::size_t size_ = 0;
  std::vector<std::string> blocks_;  // each filled up to its capacity before the next
};

}  // namespace kestrova::common
