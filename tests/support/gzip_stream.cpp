#include "support/gzip_stream.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrova::testing {
namespace {

constexpr int kGzipWindow = 15 + 16;  // 16 asks zlib for a gzip header and trailer
constexpr int kZlibWindow = 15;
constexpr std::size_t kRunPerPiece = std::size_t{8} << 20;

void start(z_stream& stream, int window = kGzipWindow) {
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window, 9, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
}

// Runs deflate over the input now set on the stream and returns its output.
std::string drain(z_stream& stream, int flush) {
  std::string out;
  char buffer[64 * 1024];
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    if (deflate(&stream, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (stream.avail_out == 0 || stream.avail_in > 0);
  return out;
}

}  // namespace

GzipRun::GzipRun(std::size_t run_size, char fill, std::string start_text)
    : start_(std::move(start_text)), fill_(fill), left_(run_size) {
  start(stream_);
}

GzipRun::~GzipRun() { deflateEnd(&stream_); }

std::optional<std::string> GzipRun::next() {
  if (finished_) return std::nullopt;
  std::string out;
  if (!start_.empty()) {
    stream_.next_in = reinterpret_cast<Bytef*>(start_.data());
    stream_.avail_in = static_cast<uInt>(start_.size());
    out += drain(stream_, Z_NO_FLUSH);
    start_.clear();
  }
  const std::vector<Bytef> run(1 << 20, static_cast<Bytef>(fill_));
  std::size_t piece = std::min(left_, kRunPerPiece);
  left_ -= piece;
  while (piece > 0) {
    const std::size_t now = std::min(piece, run.size());
    stream_.next_in = const_cast<Bytef*>(run.data());
    stream_.avail_in = static_cast<uInt>(now);
    out += drain(stream_, Z_NO_FLUSH);
    piece -= now;
  }
  if (left_ == 0) {
    out += drain(stream_, Z_FINISH);
    finished_ = true;
  }
  return out;
}

std::string gzip(std::string_view text) {
  z_stream stream{};
  start(stream);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  std::string out = drain(stream, Z_FINISH);
  deflateEnd(&stream);
  return out;
}

std::string deflate(std::string_view text) {
  z_stream stream{};
  start(stream, kZlibWindow);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  std::string out = drain(stream, Z_FINISH);
  deflateEnd(&stream);
  return out;
}

}  // namespace kestrova::testing
