/*
 * Runs a cpp-httplib server on a thread of its own and passes its requests, whatever their path,
 * to one dispatch function. That function records the request and looks up the route under mu_,
 * wakes those waiting for requests, and calls the handler with the lock released. Because the
 * routes are kept here and not in cpp-httplib, tests can set them while the server is listening.
 * One condition variable serves both wait_for() and held handlers.
 */
#include "support/fake_http_server.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace kestrova::testing {
namespace {

bool method_matches(std::string_view route_method, const std::string& request_method) {
  return route_method == FakeHttpServer::kAnyMethod || route_method == request_method ||
         (route_method == "GET" && request_method == "HEAD");
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? "<absent>" : found->second;
}

std::optional<std::string> RecordedRequest::param(const std::string& name) const {
  const auto found = query.find(name);
  if (found == query.end()) return std::nullopt;
  return found->second;
}

std::string RecordedRequest::line() const { return method + " " + target; }

FakeHttpServer::FakeHttpServer(Scheme scheme) {
  if (scheme == Scheme::kHttps) {
    // The CA must exist first, as the TLS server is built from its files. That ca_ is set is also
    // what makes base_url() say https.
    ca_.emplace();
    server_ = std::make_unique<httplib::SSLServer>(ca_->certificate_file().c_str(),
                                                   ca_->key_file().c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("fake HTTP server: TLS set-up failed");
  const auto dispatcher = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  server_->Get(".*", dispatcher);
  server_->Post(".*", dispatcher);
  server_->Put(".*", dispatcher);
  server_->Patch(".*", dispatcher);
  server_->Delete(".*", dispatcher);
  server_->Options(".*", dispatcher);
  // Without it a kept-alive connection's answer waits 40 ms for the
  // client's delayed ACK between the server's two writes.
  server_->set_tcp_nodelay(true);
  // Binding apart from listening makes the port known before the thread starts.
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("fake HTTP server: no port to listen on");
  port_ = static_cast<std::uint16_t>(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  // Held handlers must return before the server's threads can be joined.
  release_held();
  server_->stop();
  thread_.join();
}

void FakeHttpServer::route(std::string_view method, const std::string& pattern, Handler handler) {
  std::lock_guard lock(mu_);
  // Patterns are compared as text, so two spellings of the same expression are two routes. A
  // replaced handler keeps its route's place in the order.
  for (Route& route : routes_) {
    if (route.method == method && route.pattern == pattern) {
      route.handler = std::move(handler);
      return;
    }
  }
  // The expression is compiled here, so a malformed pattern throws in the test's own call and not
  // while a request is served.
  routes_.push_back(Route{std::string(method), pattern, std::regex(pattern), std::move(handler)});
}

std::string FakeHttpServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", ca_ ? "https" : "http", port_);
}

std::filesystem::path FakeHttpServer::ca_file() const {
  return ca_ ? ca_->ca_file() : std::filesystem::path();
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(mu_);
  return request_count_;
}

void FakeHttpServer::set_recording(bool recording) {
  std::lock_guard lock(mu_);
  recording_ = recording;
}

bool FakeHttpServer::wait_for(const std::function<bool(const std::vector<RecordedRequest>&)>& seen,
                              std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // The condition is checked before waiting, so requests that came earlier count. It must not call
  // requests() or request_count(): they lock mu_, which is held here.
  return changed_.wait_for(lock, limit, [&] { return seen(requests_); });
}

void FakeHttpServer::hold() const {
  std::unique_lock lock(mu_);
  // Arrivals wake this too, hence the check of released_. Waiting gives up mu_, so other requests
  // are still dispatched.
  changed_.wait(lock, [this] { return released_; });
}

void FakeHttpServer::release_held() {
  {
    // Set under the lock, or a hold() between its check and its sleep could miss the wake-up.
    std::lock_guard lock(mu_);
    released_ = true;
  }
  changed_.notify_all();
}

void FakeHttpServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  // A copy, so that its matches can hold the groups of the route's pattern.
  httplib::Request matched = request;
  // Copied out under the lock, so that a test replacing the route meanwhile does not destroy the
  // handler being run.
  Handler handler;
  {
    std::lock_guard lock(mu_);
    ++request_count_;
    if (recording_) {
      requests_.push_back(RecordedRequest{.method = request.method,
                                          .path = request.path,
                                          .target = request.target,
                                          .query = request.params,
                                          .headers = request.headers,
                                          .body = request.body,
                                          .remote_port = request.remote_port});
    }
    for (const Route& route : routes_) {
      if (method_matches(route.method, request.method) &&
          std::regex_match(matched.path, matched.matches, route.expression)) {
        handler = route.handler;
        break;
      }
    }
  }
  // Before the handler runs, so that wait_for() sees a request whose handler is being held.
  changed_.notify_all();
  if (!handler) {
    response.status = 404;
    return;
  }
  handler(matched, response);
}

}  // namespace kestrova::testing
