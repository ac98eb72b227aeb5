#pragma once
// Compressed bodies for fake servers: the gzip form of a long run of one
// byte (after an optional start), produced piece by piece so that a server
// can stream gigabytes of decoded size without ever holding them; and whole
// gzip and deflate forms of a text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <zlib.h>

namespace kestrova::testing {

class GzipRun {
 public:
  // Decodes to `start` followed by `run_size` bytes of `fill`.
  explicit GzipRun(std::size_t run_size, char fill = '\0', std::string start = {});
  ~GzipRun();
  GzipRun(const GzipRun&) = delete;
  GzipRun& operator=(const GzipRun&) = delete;

  // The next compressed bytes (for about 8 MB of the run each), or nullopt
  // once the whole stream, trailer included, was handed out.
  std::optional<std::string> next();

 private:
  z_stream stream_{};
  std::string start_;  // not yet compressed
  char fill_;
  std::size_t left_;  // bytes of the run not yet compressed
  bool finished_ = false;
};

// The whole gzip form of `text`.
std::string gzip(std::string_view text);

// The whole "deflate" content coding of `text`: zlib's format, as HTTP
// names it.
std::string deflate(std::string_view text);

}  // namespace kestrova::testing
