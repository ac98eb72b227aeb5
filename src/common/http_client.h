#pragma once
// The one outbound HTTP client of the system, over libcurl with OpenSSL.
// Redirects are followed (at most 10), only http and https are spoken, and
// proxies come from the usual environment variables. Bodies are bounded: a
// body larger than the client's limit after decoding, or one that decodes to
// more than 100 times the bytes sent for it once past 100 MB, fails the call
// as soon as it shows and its memory is given back. A body is either held
// whole (send) or handed over piece by piece as it arrives (stream).
//
// Connections are kept open between calls and reused by later calls to the
// same server; no other state (credentials, headers, method, body) carries
// over from one call to the next.
//
// Thread safety: send() may be called from many threads at once on one
// client; concurrent calls use separate connections.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kestrova::common {

class CurlExtraTrust;

// Room for any API answer, shop answer or small document; clients that
// download whole feeds set their own limit.
inline constexpr std::size_t kDefaultMaxBodySize = std::size_t{16} << 20;

struct HttpHeader {
  std::string name{};
  std::string value{};

  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct BasicAuth {
  std::string user{};
  std::string password{};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  // Sent in this order. No Content-Type is added when none is given here.
  std::vector<HttpHeader> headers{};
  std::string body{};
  std::optional<BasicAuth> basic_auth{};
  // Asked at least once a second while the exchange lasts, also while the
  // server sends nothing; true ends the call with ErrorKind::kCancelled.
  std::function<bool()> is_stopped{};
  // Above 0: only the body's first bytes are wanted. The transfer ends once
  // this many have arrived and the response holds them (body_cut set); the
  // whole body's size, announced or not, is then no reason to refuse it.
  std::size_t body_prefix = 0;
};

struct HttpResponse {
  int status = 0;
  // The reason phrase of the final status line ("Not Found"); empty when the
  // server sent none (HTTP/2 has none).
  std::string reason{};
  // Headers of the final response, in arrival order.
  std::vector<HttpHeader> headers{};
  // Decoded when the server sent it compressed; empty for stream().
  std::string body{};
  // The transfer was ended after the request's body_prefix bytes.
  bool body_cut = false;

  // Value of the first header of that name (any letter case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // "404 Not Found": the status and its reason, as a status line ends.
  std::string status_text() const;
};

// Takes a response body piece by piece, decoded, as it arrives.
struct BodyReceiver {
  // Called once with the final response's status and headers: before the
  // first piece of its body, or after the exchange when the body is empty.
  std::function<Status(int status, const std::vector<HttpHeader>& headers)> on_response{};
  // Called with each piece of the body, in order.
  std::function<Status(std::string_view piece)> on_piece{};
};

struct HttpClientOptions {
  // Limit for the whole exchange, connection to last body byte; 0 = none.
  std::chrono::milliseconds timeout{0};
  // A call fails once it has received nothing for this long, however long
  // the whole exchange takes; 0 = no such limit. Whole seconds.
  std::chrono::seconds stall_timeout{0};
  // Limit for setting up the connection (TCP and TLS); 0 = libcurl's own.
  std::chrono::milliseconds connect_timeout{0};
  // PEM bundle trusted in addition to the system store; empty = system only.
  std::filesystem::path ca_file{};
  // Largest body accepted, counted after decoding.
  std::size_t max_body_size = kDefaultMaxBodySize;
  // Content codings asked for (Accept-Encoding) and decoded, as a list such
  // as "gzip, deflate". A request that sets Accept-Encoding itself gets the
  // body as sent.
  std::string accept_encoding = "gzip";
  // false: a redirect is answered as it is, for callers whose request
  // carries something only the address they were given may see.
  bool follow_redirects = true;
};

class HttpClient {
 public:
  // A ca_file that cannot be read or holds no certificate makes every send()
  // fail with the reason, rather than quietly trusting less than asked.
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Any status the server answers with is a response; failures to reach it,
  // TLS failures, timeouts (ErrorKind::kTimeout), stops (ErrorKind::kCancelled)
  // and bodies over the limits are errors, worded '<Method> "<url>": <reason>'.
  Result<HttpResponse> send(const HttpRequest& request) const;

  // As send(), but the body goes to `receiver` as it arrives and is never
  // held whole; the size and ratio limits apply as for send(). A failed
  // Status from the receiver ends the exchange at once and is returned as
  // it is. Neither receiver function may call this client.
  Result<HttpResponse> stream(const HttpRequest& request, const BodyReceiver& receiver) const;

 private:
  Result<HttpResponse> exchange(const HttpRequest& request, const BodyReceiver* receiver) const;

  class HandlePool;
  HttpClientOptions options_;
  std::shared_ptr<const CurlExtraTrust> extra_trust_;  // null when ca_file is empty
  std::unique_ptr<HandlePool> handles_;                // null only once moved from
};

}  // namespace kestrova::common
