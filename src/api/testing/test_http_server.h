#pragma once
// Test helper: an HttpServer on 127.0.0.1 with a free port, serving on a
// thread of its own for the life of the object, and clients for it.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "api/http_server.h"
#include "api/router.h"

namespace kestrova::api::testing {

class TestHttpServer {
 public:
  explicit TestHttpServer(Handler handler, HttpServerOptions options = short_limits())
      : server_(with_local_address(std::move(options)), std::move(handler)) {
    auto listened = server_.listen();
    if (!listened) ADD_FAILURE() << listened.error().message();
    thread_ = std::thread([this] { served_ = server_.serve(); });
  }

  // The router must outlive the server.
  explicit TestHttpServer(const Router& router, HttpServerOptions options = short_limits())
      : TestHttpServer([&router](Request& req, Response& res) { router.serve(req, res); },
                       std::move(options)) {}

  ~TestHttpServer() {
    (void)server_.shutdown(std::chrono::milliseconds(0));
    if (thread_.joinable()) thread_.join();
  }

  static HttpServerOptions short_limits() {
    HttpServerOptions options;
    options.read_timeout = std::chrono::milliseconds(2000);
    options.write_timeout = std::chrono::milliseconds(2000);
    options.idle_timeout = std::chrono::milliseconds(2000);
    options.handler_threads = 4;
    return options;
  }

  HttpServer& server() { return server_; }
  std::uint16_t port() const { return server_.port(); }

  std::unique_ptr<httplib::Client> client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port());
    client->set_url_encode(false);
    client->set_read_timeout(5, 0);
    return client;
  }

  // Waits for serve() to return after a shutdown; its result.
  Status join() {
    if (thread_.joinable()) thread_.join();
    return served_.value_or(Status(fail("serve() did not return")));
  }

 private:
  static HttpServerOptions with_local_address(HttpServerOptions options) {
    options.host = "127.0.0.1";
    options.port = 0;
    return options;
  }

  HttpServer server_;
  std::optional<Status> served_;
  std::thread thread_;
};

}  // namespace kestrova::api::testing
