#pragma once
// The one fake HTTP(S) server of the tests and benchmarks: cpp-httplib on
// 127.0.0.1 with a free port, plain or TLS with a test CA of its own, with
// TCP_NODELAY set as production servers have it. It records every request
// as it arrives and answers through handlers set per route, which a test may
// set or replace at any time. A fake of one outside service (the PrestaShop
// webservice, the AW API) is built on top of it.
//
// Thread safety: every method may be called from any thread, handlers run
// on the server's threads. A handler is called without the server's lock,
// so it may call back into the server (requests(), hold(), ...).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/test_ca.h"

namespace kestrova::testing {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;          // without the query
  std::string target;        // path and query as sent
  httplib::Params query;     // decoded
  httplib::Headers headers;  // names compare without regard to case
  std::string body;
  int remote_port = -1;  // the same for the requests of one connection

  bool has_header(const std::string& name) const { return headers.contains(name); }
  // The header's first value; "<absent>" when it was not sent.
  std::string header(const std::string& name) const;
  // The query parameter's first value; none when it was not sent.
  std::optional<std::string> param(const std::string& name) const;
  // "METHOD target", as in an access log.
  std::string line() const;
};

class FakeHttpServer {
 public:
  enum class Scheme { kHttp, kHttps };
  // Called with the request (its matches hold the route pattern's groups)
  // and the response to fill in.
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // A route for every method.
  static constexpr std::string_view kAnyMethod = "*";

  // Listening when constructed. A request no route takes is answered 404.
  explicit FakeHttpServer(Scheme scheme = Scheme::kHttp);
  // Releases held requests, then stops the server and waits for its threads.
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Answers requests whose method is `method` (GET takes HEAD as well) and
  // whose whole path matches the regular expression `pattern`. Setting the
  // same method and pattern again replaces the handler; otherwise the route
  // set first wins.
  void route(std::string_view method, const std::string& pattern, Handler handler);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string base_url() const;
  std::string url(std::string_view path) const { return base_url() + std::string(path); }
  // HTTPS: the test CA's certificate, for the client to trust. Empty for
  // plain HTTP.
  std::filesystem::path ca_file() const;

  std::vector<RecordedRequest> requests() const;
  // Every request received, recorded or not.
  std::size_t request_count() const;
  // Benchmarks turn recording off to keep memory flat.
  void set_recording(bool recording);
  // Waits until `seen` holds for the recorded requests, or `limit` passes
  // (false then). `seen` runs under the server's lock, on each arrival.
  bool wait_for(const std::function<bool(const std::vector<RecordedRequest>&)>& seen,
                std::chrono::milliseconds limit) const;

  // For a handler: blocks until release_held() is called or the server goes
  // away, so that its request stays unanswered meanwhile.
  void hold() const;
  // Lets every held request go on, and every later hold() return at once.
  void release_held();

 private:
  struct Route {
    std::string method;
    std::string pattern;
    std::regex expression;
    Handler handler;
  };

  void dispatch(const httplib::Request& request, httplib::Response& response);

  std::optional<TestCa> ca_;
  std::unique_ptr<httplib::Server> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;  // a request arrived or held ones were released
  std::vector<Route> routes_;                // guarded by mu_
  std::vector<RecordedRequest> requests_;    // guarded by mu_
  std::size_t request_count_ = 0;            // guarded by mu_
  bool recording_ = true;                    // guarded by mu_
  bool released_ = false;                    // guarded by mu_
};

}  // namespace kestrova::testing
