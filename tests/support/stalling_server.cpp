#include "support/stalling_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace kestrova::testing {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A client end whose connection completed within `wait`, or -1.
int connect_within(int port, std::chrono::milliseconds wait) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  pollfd poll_fd{.fd = fd, .events = POLLOUT, .revents = 0};
  int error = 0;
  socklen_t length = sizeof error;
  if (::poll(&poll_fd, 1, static_cast<int>(wait.count())) == 1 &&
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

StallingServer::StallingServer(Mode mode) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, mode == Mode::kNeverAccepts ? 0 : 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe(wake_) != 0) {
    throw std::runtime_error("stalling server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);

  if (mode == Mode::kNeverAccepts) {
    // Connect until one attempt no longer completes: the backlog is full.
    for (int attempt = 0; attempt < 16; ++attempt) {
      const int fd = connect_within(port_, std::chrono::milliseconds(200));
      if (fd < 0) return;
      fillers_.push_back(fd);
    }
    throw std::runtime_error("stalling server: the backlog does not fill");
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

StallingServer::~StallingServer() {
  if (acceptor_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    acceptor_.join();
  }
  release();
  for (int fd : fillers_) ::close(fd);
  for (int fd : {listen_fd_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string StallingServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::size_t StallingServer::connections() const {
  std::lock_guard lock(mu_);
  return count_;
}

bool StallingServer::wait_for_connections(std::size_t count,
                                          std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return taken_.wait_for(lock, limit, [&] { return count_ >= count; });
}

void StallingServer::release() {
  std::lock_guard lock(mu_);
  released_ = true;
  for (int fd : held_) ::close(fd);
  held_.clear();
}

void StallingServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{.fd = listen_fd_, .events = POLLIN, .revents = 0},
                     {.fd = wake_[0], .events = POLLIN, .revents = 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    ++count_;
    if (released_) {
      ::close(fd);
    } else {
      held_.push_back(fd);
    }
    taken_.notify_all();
  }
}

}  // namespace kestrova::testing
