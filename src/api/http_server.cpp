#include "api/http_server.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "api/request_parser.h"

namespace kestrova::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// After answering a request that was not read to its end (too large,
// malformed), the rest the client is still sending is read and dropped for a
// while before closing: closing with unread data resets the connection, and
// the client would lose the answer.
constexpr std::size_t kDrainBytes = 256 * 1024;
constexpr std::chrono::milliseconds kDrainTime{500};
// How long the accept loop pauses after a failed accept (out of descriptors,
// say) before trying again, so it does not spin.
constexpr std::chrono::milliseconds kAcceptRetryPause{50};

std::string peer_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

Response empty_response(int status) {
  Response response;
  response.status = status;
  return response;
}

void report_fault(std::string_view where, std::string_view what) {
  std::fprintf(stderr, "http: %.*s: %.*s\n", static_cast<int>(where.size()), where.data(),
               static_cast<int>(what.size()), what.data());
}

void report_handler_fault(std::string_view what) { report_fault("handler failed", what); }

// Runs the handler; an escaping exception still yields an answer so that a
// worker thread never dies with it.
Response run_handler(const Handler& handler, Request& request) {
  Response response;
  try {
    handler(request, response);
  } catch (const std::exception& e) {
    report_handler_fault(e.what());
    response = empty_response(500);
  } catch (...) {
    report_handler_fault("unknown exception");
    response = empty_response(500);
  }
  return response;
}

bool no_body_allowed(unsigned status) {
  return status / 100 == 1 || status == 204 || status == 304;
}

// Runs the I/O loop on the calling thread until it stops. An exception out of
// a completion handler ends only the operation that threw: the connection it
// served is dropped with the handler that held it, and the thread goes back
// to serving the others instead of taking the process down.
void run_io(asio::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      report_fault("connection dropped", e.what());
    } catch (...) {
      report_fault("connection dropped", "unknown exception");
    }
  }
}

}  // namespace

namespace detail {

class Session;

struct ServerState {
  ServerState(HttpServerOptions opts, Handler h)
      : options(std::move(opts)),
        handler(std::move(h)),
        acceptor(asio::make_strand(ioc)),
        accept_retry(acceptor.get_executor()),
        workers(static_cast<std::size_t>(std::max(1, options.handler_threads))) {}

  // Workers go first: a handler still running posts its answer into `ioc`,
  // and sessions they drop unregister themselves under `mu`.
  ~ServerState() {
    workers.stop();
    workers.join();
  }

  void accept();
  void on_accept(const beast::error_code& ec, tcp::socket socket);
  std::uint64_t register_session(const std::shared_ptr<Session>& session);
  void unregister_session(std::uint64_t id, bool was_active);
  void set_active(bool active);
  std::vector<std::shared_ptr<Session>> sessions_snapshot();

  const HttpServerOptions options;
  const Handler handler;

  std::mutex mu;
  std::condition_variable became_quiet;                      // signalled when `active` drops to 0
  std::map<std::uint64_t, std::weak_ptr<Session>> sessions;  // guarded by mu
  std::uint64_t next_session_id = 0;                         // guarded by mu
  int active = 0;        // guarded by mu: connections in the middle of a request
  bool serving = false;  // guarded by mu
  std::atomic<bool> stopping{false};

  std::atomic<std::uint16_t> bound_port{0};
  bool listening = false;  // touched by the listen()/serve() thread only

  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>>
      keep_running;                 // guarded by mu
  tcp::acceptor acceptor;           // used on its strand once serving
  asio::steady_timer accept_retry;  // on the acceptor's strand
  asio::thread_pool workers;
};

// One connection: reads a request, hands it to a worker, writes the answer,
// and waits for the next one. All of its work runs on its own strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServerState& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {
    beast::error_code ec;
    auto endpoint = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = peer_text(endpoint);
  }

  ~Session() { server_.unregister_session(id_, active_); }

  void start() {
    id_ = server_.register_session(shared_from_this());
    asio::dispatch(stream_.get_executor(),
                   [self = shared_from_this()] { self->wait_for_request(); });
  }

  // Closes the connection if it sits between requests.
  void close_if_idle() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->idle_) self->stream_.close();
    });
  }

  void close() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->stream_.close(); });
  }

 private:
  using Clock = std::chrono::steady_clock;

  void set_limit(std::chrono::milliseconds limit) {
    if (limit.count() > 0) {
      stream_.expires_after(limit);
    } else {
      stream_.expires_never();
    }
  }

  void set_active(bool active) {
    if (active_ == active) return;
    active_ = active;
    server_.set_active(active);
  }

  // Waits for the first byte of the next request. A fresh connection gets the
  // read limit for its whole first request from here on; a kept-alive one
  // waits under the idle limit and starts the read limit at the first byte.
  void wait_for_request() {
    if (buffer_.size() > 0) {  // a pipelined request is already here
      set_limit(server_.options.read_timeout);
      return read_header();
    }
    if (server_.stopping) return stream_.close();
    idle_ = true;
    set_limit(first_request_ ? server_.options.read_timeout : server_.options.idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->on_first_bytes(ec, n);
                            });
  }

  void on_first_bytes(beast::error_code ec, std::size_t n) {
    idle_ = false;
    if (ec) return stream_.close();
    buffer_.commit(n);
    set_active(true);
    if (!first_request_) set_limit(server_.options.read_timeout);
    read_header();
  }

  void read_header() {
    set_active(true);
    RequestLimits limits;
    limits.body_bytes = server_.options.max_body_bytes > 0
                            ? std::optional<std::uint64_t>(server_.options.max_body_bytes)
                            : std::nullopt;
    parser_.emplace(limits);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec) return on_read_error(ec);
    const auto& header = parser_->get();
    if (header.version() >= 11 && beast::iequals(header[http::field::expect], "100-continue")) {
      // The client waits for this before sending its body.
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec) return self->stream_.close();
                                 self->read_body();
                               });
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->on_read_error(ec);
                       self->dispatch_request();
                     });
  }

  // Malformed or oversized requests get a short answer and the connection is
  // closed; a client that went away or ran out of time is simply dropped.
  void on_read_error(beast::error_code ec) {
    if (ec == http::error::body_limit) return answer_and_close(http::status::payload_too_large);
    if (ec == http::error::header_limit)
      return answer_and_close(http::status::request_header_fields_too_large);
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return answer_and_close(http::status::bad_request);
    }
    stream_.close();
  }

  void answer_and_close(http::status status) {
    Response response = empty_response(static_cast<int>(status));
    response.headers.set("Content-Type", "text/plain; charset=utf-8");
    response.body = std::string(http::obsolete_reason(status)) + "\n";
    drain_before_close_ = true;
    write(std::move(response), /*keep_alive=*/false, /*head=*/false);
  }

  void dispatch_request() {
    auto message = parser_->release();
    parser_.reset();
    const bool keep_alive = message.keep_alive();
    const bool head = message.method() == http::verb::head;
    auto parsed = make_request(std::move(message), peer_);
    if (!parsed) return answer_and_close(http::status::bad_request);
    Request request = std::move(*parsed);

    if (server_.options.never_blocks && server_.options.never_blocks(request)) {
      write(run_handler(server_.handler, request), keep_alive, head);
      return;
    }
    // The handler may block; it runs on the worker pool and its answer comes
    // back to this connection's strand, so other connections never wait on it.
    stream_.expires_never();
    asio::post(server_.workers, [self = shared_from_this(), request = std::move(request),
                                 keep_alive, head]() mutable {
      // Nothing may leave a worker thread: it would end the process. Should
      // the answer fail to reach the strand, the connection closes when its
      // last reference, held here, goes.
      try {
        Response response = run_handler(self->server_.handler, request);
        asio::post(self->stream_.get_executor(),
                   [self, response = std::move(response), keep_alive, head]() mutable {
                     self->write(std::move(response), keep_alive, head);
                   });
      } catch (const std::exception& e) {
        report_fault("connection dropped", e.what());
      } catch (...) {
        report_fault("connection dropped", "unknown exception");
      }
    });
  }

  void write(Response response, bool keep_alive, bool head) {
    bool streamed = false;
    try {
      streamed = prepare(std::move(response), keep_alive, head);
    } catch (const std::exception& e) {
      // A handler's header can be too large for Beast's field storage, for
      // one; the client still gets an answer.
      report_fault("answer replaced by 500", e.what());
      prepare_fault_answer();
    }
    set_limit(server_.options.write_timeout);
    if (streamed) return write_stream_header();
    http::async_write(
        stream_, response_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  // Fills response_ from the handler's answer; true when its body is to be
  // streamed (body_stream_ then holds the stream, unless this is HEAD).
  bool prepare(Response response, bool keep_alive, bool head) {
    unsigned status = response.status == 0 ? 200 : static_cast<unsigned>(response.status);
    if (status < 100 || status > 999) status = 500;
    response_ = {};
    response_.version(11);
    response_.result(status);
    for (const auto& [name, value] : response.headers) {
      // Framing belongs to the server.
      if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
          beast::iequals(name, "Connection")) {
        continue;
      }
      response_.insert(name, value);
    }
    response_.keep_alive(keep_alive && !server_.stopping);
    if (no_body_allowed(status)) {
      response.body.clear();
      response.stream = nullptr;
    }
    if (response.stream) {
      response_.chunked(true);
      if (!head) body_stream_ = std::move(response.stream);
      return true;
    }
    if (head) {
      response_.content_length(response.body.size());
    } else {
      response_.body() = std::move(response.body);
      response_.prepare_payload();
    }
    return false;
  }

  // A streamed answer: the header first, then each piece as its own chunk.
  // Pieces are produced on a worker (the stream may block on the catalogue)
  // and written here, one at a time, so the body is never held whole.
  void write_stream_header() {
    header_writer_.emplace(response_);
    http::async_write_header(stream_, *header_writer_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               if (ec || !self->body_stream_) return self->on_write(ec);
                               self->produce_piece();
                             });
  }

  void produce_piece() {
    // Producing is not the client's time; each write gets the limit anew.
    stream_.expires_never();
    asio::post(server_.workers, [self = shared_from_this()] {
      try {
        std::string piece;
        bool more = false;
        bool failed = true;
        try {
          auto produced = self->body_stream_(piece);
          if (produced) {
            more = *produced;
            failed = false;
          } else {
            report_fault("streamed answer cut short", produced.error().message());
          }
        } catch (const std::exception& e) {
          report_fault("streamed answer cut short", e.what());
        } catch (...) {
          report_fault("streamed answer cut short", "unknown exception");
        }
        asio::post(self->stream_.get_executor(),
                   [self, piece = std::move(piece), more, failed]() mutable {
                     self->write_piece(std::move(piece), more, failed);
                   });
      } catch (const std::exception& e) {
        report_fault("connection dropped", e.what());
      } catch (...) {
        report_fault("connection dropped", "unknown exception");
      }
    });
  }

  void write_piece(std::string piece, bool more, bool failed) {
    if (failed) {
      // Without the last chunk the client sees the body cut short.
      body_stream_ = nullptr;
      return stream_.close();
    }
    chunk_.clear();
    if (!piece.empty()) {
      chunk_ = fmt::format("{:x}\r\n", piece.size());
      chunk_ += piece;
      chunk_ += "\r\n";
    }
    if (!more) {
      body_stream_ = nullptr;
      chunk_ += "0\r\n\r\n";
    }
    if (chunk_.empty()) return produce_piece();
    set_limit(server_.options.write_timeout);
    asio::async_write(stream_, asio::buffer(chunk_),
                      [self = shared_from_this(), more](beast::error_code ec, std::size_t) {
                        if (ec || !more) return self->on_write(ec);
                        self->produce_piece();
                      });
  }

  void prepare_fault_answer() {
    response_ = {};
    response_.version(11);
    response_.result(http::status::internal_server_error);
    response_.keep_alive(false);
    response_.content_length(0);
  }

  void on_write(beast::error_code ec) {
    set_active(false);
    if (ec) return stream_.close();
    if (!response_.keep_alive()) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      if (!drain_before_close_) return stream_.close();
      set_limit(kDrainTime);
      return drain_then_close(kDrainBytes);
    }
    first_request_ = false;
    wait_for_request();
  }

  void drain_then_close(std::size_t budget) {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(16 * 1024), [self = shared_from_this(), budget](
                                                            beast::error_code ec, std::size_t n) {
      if (ec || n >= budget) return self->stream_.close();
      self->drain_then_close(budget - n);
    });
  }

  ServerState& server_;
  std::uint64_t id_ = 0;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  http::response<http::string_body> response_;  // kept alive while it is written
  // A streamed answer's header while it is written, the stream (used by one
  // worker at a time, between writes) and the chunk being written.
  std::optional<http::response_serializer<http::string_body>> header_writer_;
  BodyStream body_stream_;
  std::string chunk_;
  std::string peer_;
  bool first_request_ = true;
  bool drain_before_close_ = false;
  bool idle_ = false;    // waiting for the first byte of a request
  bool active_ = false;  // counted in the server's in-flight requests
};

void ServerState::accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    on_accept(ec, std::move(socket));
  });
}

void ServerState::on_accept(const beast::error_code& ec, tcp::socket socket) {
  if (stopping || ec == asio::error::operation_aborted) return;
  if (ec) {
    // Running out of descriptors or a connection reset before it was taken
    // passes; keep serving the others.
    accept_retry.expires_after(kAcceptRetryPause);
    accept_retry.async_wait([this](beast::error_code wait_ec) {
      if (!wait_ec && !stopping) accept();
    });
    return;
  }
  try {
    std::make_shared<Session>(*this, std::move(socket))->start();
  } catch (const std::exception& e) {
    // The socket closes with the failed session; the others go on.
    report_fault("connection refused", e.what());
  }
  accept();
}

std::uint64_t ServerState::register_session(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mu);
  std::uint64_t id = ++next_session_id;
  sessions.emplace(id, session);
  return id;
}

void ServerState::unregister_session(std::uint64_t id, bool was_active) {
  std::lock_guard lock(mu);
  sessions.erase(id);
  if (was_active && --active == 0) became_quiet.notify_all();
}

void ServerState::set_active(bool now_active) {
  std::lock_guard lock(mu);
  if (now_active) {
    ++active;
  } else if (--active == 0) {
    became_quiet.notify_all();
  }
}

std::vector<std::shared_ptr<Session>> ServerState::sessions_snapshot() {
  std::vector<std::shared_ptr<Session>> alive;
  std::lock_guard lock(mu);
  for (const auto& [id, weak] : sessions) {
    if (auto session = weak.lock()) alive.push_back(std::move(session));
  }
  // Dropping the last reference of a session takes `mu`, so the caller
  // releases these only after this lock is gone.
  return alive;
}

}  // namespace detail

HttpServer::HttpServer(HttpServerOptions options, Handler handler)
    : state_(std::make_unique<detail::ServerState>(std::move(options), std::move(handler))) {}

HttpServer::~HttpServer() {
  bool serving;
  {
    std::lock_guard lock(state_->mu);
    serving = state_->serving;
  }
  // Without grace, a request still in flight always "fails" the shutdown;
  // closing it anyway is the point here, so there is nothing to report.
  if (serving) (void)shutdown(std::chrono::milliseconds(0));
  std::unique_lock lock(state_->mu);
  state_->became_quiet.wait(lock, [&] { return !state_->serving; });
}

Status HttpServer::listen() {
  detail::ServerState& s = *state_;
  const auto& opts = s.options;
  const std::string address_text = opts.host + ":" + std::to_string(opts.port);
  auto listen_error = [&](std::string_view step, const beast::error_code& ec) {
    return fail("listen tcp " + address_text + ": " + std::string(step) + ": " + ec.message());
  };

  beast::error_code ec;
  tcp::endpoint endpoint;
  if (opts.host.empty()) {
    endpoint = tcp::endpoint(tcp::v4(), opts.port);
  } else if (auto address = asio::ip::make_address(opts.host, ec); !ec) {
    endpoint = tcp::endpoint(address, opts.port);
  } else {
    tcp::resolver resolver(s.ioc);
    auto results = resolver.resolve(opts.host, std::to_string(opts.port), ec);
    if (ec) return listen_error("lookup " + opts.host, ec);
    endpoint = results.begin()->endpoint();
  }

  s.acceptor.open(endpoint.protocol(), ec);
  if (ec) return listen_error("socket", ec);
  s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  s.acceptor.bind(endpoint, ec);
  if (ec) {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return listen_error("bind", ec);
  }
  s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return listen_error("listen", ec);
  }
  s.bound_port = s.acceptor.local_endpoint().port();
  s.listening = true;
  return {};
}

std::uint16_t HttpServer::port() const { return state_->bound_port; }

Status HttpServer::serve() {
  detail::ServerState& s = *state_;
  if (!s.listening && !s.stopping) {
    if (auto listened = listen(); !listened) return listened;
  }
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return {};
    s.serving = true;
    s.keep_running.emplace(s.ioc.get_executor());
  }
  asio::dispatch(s.acceptor.get_executor(), [&s] { s.accept(); });

  std::vector<std::thread> extra;
  for (int i = 1; i < s.options.io_threads; ++i) extra.emplace_back([&s] { run_io(s.ioc); });
  run_io(s.ioc);
  for (auto& thread : extra) thread.join();

  std::lock_guard lock(s.mu);
  s.serving = false;
  s.became_quiet.notify_all();
  return {};
}

Status HttpServer::shutdown(std::chrono::milliseconds grace) {
  detail::ServerState& s = *state_;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  bool serving;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
    serving = s.serving;
  }
  if (!serving) {
    // serve() has not started (and now never will), so nothing else touches
    // the acceptor.
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return {};
  }

  asio::dispatch(s.acceptor.get_executor(), [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    s.accept_retry.cancel();
  });
  for (const auto& session : s.sessions_snapshot()) session->close_if_idle();

  bool quiet;
  int still_active;
  {
    std::unique_lock lock(s.mu);
    quiet = s.became_quiet.wait_until(lock, deadline, [&] { return s.active == 0; });
    still_active = s.active;
  }
  for (const auto& session : s.sessions_snapshot()) session->close();
  {
    std::lock_guard lock(s.mu);
    s.keep_running.reset();
  }
  if (!quiet) {
    return fail("server shutdown: " + std::to_string(still_active) +
                    " request(s) still in flight after the wait",
                ErrorKind::kTimeout);
  }
  return {};
}

}  // namespace kestrova::api
