#pragma once
// For tests: an HTTP server on 127.0.0.1 with the routes a test gives it,
// running until the object goes away.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <httplib.h>

namespace kestrova::sources::testing {

// A certificate and its key, for a server that speaks HTTPS.
struct LocalTls {
  std::string certificate_file;
  std::string key_file;
};

class LocalServer {
 public:
  // Routes are added before the server starts listening.
  explicit LocalServer(const std::function<void(httplib::Server&)>& add_routes)
      : LocalServer(add_routes, std::make_unique<httplib::Server>(), "http") {}
  LocalServer(const std::function<void(httplib::Server&)>& add_routes, const LocalTls& tls)
      : LocalServer(add_routes,
                    std::make_unique<httplib::SSLServer>(tls.certificate_file.c_str(),
                                                         tls.key_file.c_str()),
                    "https") {}
  ~LocalServer() {
    server_->stop();
    thread_.join();
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::string base_url() const { return fmt::format("{}://127.0.0.1:{}", scheme_, port_); }
  std::string url(std::string_view path) const { return base_url() + std::string(path); }

 private:
  LocalServer(const std::function<void(httplib::Server&)>& add_routes,
              std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    add_routes(*server_);
    // As production servers do: without it a kept-alive connection's answer
    // waits 40 ms for the client's delayed ACK between its two writes.
    server_->set_tcp_nodelay(true);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens: bound by a socket that is
// closed again at once.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace kestrova::sources::testing
