// Bytes off the wire through the server's request reading: Beast's parser
// under the server's limits, then the request target and parameter decoding
// that handlers rely on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "api/params.h"
#include "api/request_parser.h"

namespace {

namespace http = boost::beast::http;
using kestrova::api::RequestParser;

// The first input byte picks how many bytes arrive at a time, so the parser
// also sees requests split at every point, as a socket hands them over.
std::size_t piece_size(std::uint8_t selector) { return 1 + selector % 64 * (selector / 64 + 1); }

void use_request(RequestParser& parser) {
  auto request = kestrova::api::make_request(parser.release(), "127.0.0.1:1");
  if (!request) return;
  for (const auto& [name, value] : request->query) {
    (void)kestrova::api::parse_query_int32(value);
  }
  // As a route with an {id} segment would see the last path segment.
  const auto slash = request->path.rfind('/');
  request->path_params["id"] =
      slash == std::string::npos ? request->path : request->path.substr(slash + 1);
  (void)kestrova::api::parse_id_param(*request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = piece_size(data[0]);
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Small enough limits that the fuzzer reaches them.
  kestrova::api::RequestLimits limits;
  limits.header_bytes = 8 * 1024;
  limits.field_bytes = 1024;
  limits.body_bytes = 4 * 1024;
  RequestParser parser(limits);
  parser.eager(true);

  // What a connection's buffer holds: arrived and not yet consumed.
  std::string pending;
  boost::beast::error_code ec;
  while (!parser.is_done()) {
    if (ec == http::error::need_more || pending.empty()) {
      if (input.empty()) {
        parser.put_eof(ec);
        break;
      }
      const std::size_t take = std::min(piece, input.size());
      pending.append(input.substr(0, take));
      input.remove_prefix(take);
    }
    ec = {};
    const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
    pending.erase(0, used);
    // Nothing taken and nothing wrong: the parser waits for more bytes.
    if (!ec && used == 0) ec = http::error::need_more;
    if (ec && ec != http::error::need_more) return 0;
  }
  if (!ec && parser.is_done()) use_request(parser);
  return 0;
}
