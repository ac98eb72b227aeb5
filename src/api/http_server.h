#pragma once
// The HTTP/1.1 server: accepts connections, reads requests under time and
// size limits, runs one handler per request on a worker pool (handlers may
// block) and writes the answers back, keeping connections alive between
// requests.
//
// Thread safety: listen() and serve() are called by one thread; shutdown()
// and port() may be called from any thread while serve() runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api/http_types.h"
#include "common/error.h"

namespace kestrova::api {

namespace detail {
struct ServerState;
}

struct HttpServerOptions {
  std::string host = "0.0.0.0";
  std::uint16_t port = 0;  // 0 lets the system choose a free port
  // Each limit is a whole phase; 0 means no limit.
  std::chrono::milliseconds read_timeout{15000};   // reading one whole request
  std::chrono::milliseconds write_timeout{15000};  // writing one whole response
  std::chrono::milliseconds idle_timeout{
      15000};  // waiting for the next request on a kept-alive connection
  std::size_t max_body_bytes =
      16 * 1024 * 1024;      // larger bodies are answered 413; 0 means no limit
  int io_threads = 2;        // threads doing network I/O; they never run handlers
  int handler_threads = 16;  // threads running handlers, sized for blocking work
  // Requests for which this answers true are handled on the I/O thread,
  // saving two thread hand-overs: only for handlers that never block (the
  // health probes).
  std::function<bool(const Request&)> never_blocks;
};

class HttpServer {
 public:
  HttpServer(HttpServerOptions options, Handler handler);
  // A server still serving is shut down without grace first.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; a bind failure (address in use, unknown host) comes
  // back with the system's text. Called by serve() when not done before.
  Status listen();
  // The bound port; valid after a successful listen().
  std::uint16_t port() const;
  // Serves until shutdown(); success when shutdown ended it (also when
  // shutdown came first), an error for any other end.
  Status serve();
  // Stops accepting, closes idle connections, lets requests in flight finish
  // for at most `grace`, then closes every connection. Fails when the grace
  // ran out with requests still in flight.
  Status shutdown(std::chrono::milliseconds grace);

 private:
  std::unique_ptr<detail::ServerState> state_;
};

}  // namespace kestrova::api
