#pragma once
// gzip bodies for fake servers: the compressed form of a long run of zero
// bytes, produced piece by piece so that a server can stream gigabytes of
// decoded size without ever holding them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <zlib.h>

namespace kestrova::testing {

class GzipZeros {
 public:
  explicit GzipZeros(std::size_t decoded_size);
  ~GzipZeros();
  GzipZeros(const GzipZeros&) = delete;
  GzipZeros& operator=(const GzipZeros&) = delete;

  // The next compressed bytes (for about 8 MB of zeros each), or nullopt
  // once the whole stream, trailer included, was handed out.
  std::optional<std::string> next();

 private:
  z_stream stream_{};
  std::size_t left_;  // zero bytes not yet compressed
  bool finished_ = false;
};

// The whole gzip form of `text`.
std::string gzip(std::string_view text);

}  // namespace kestrova::testing
