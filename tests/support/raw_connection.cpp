#include "support/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova::testing {

RawConnection::RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawConnection::~RawConnection() { ::close(fd_); }

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> RawConnection::receive(std::chrono::milliseconds wait) {
  using namespace std::chrono_literals;
  std::string received;
  pollfd poll_fd{.fd = fd_, .events = POLLIN, .revents = 0};
  while (::poll(&poll_fd, 1, static_cast<int>(wait.count())) > 0) {
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return received.empty() ? std::nullopt : std::optional(received);
    received.append(buffer, static_cast<std::size_t>(n));
    wait = 50ms;  // the rest of an answer follows at once
  }
  return received;
}

std::string RawConnection::receive_all(std::chrono::milliseconds wait) {
  std::string received;
  while (auto more = receive(wait)) {
    if (more->empty()) break;
    received += *more;
  }
  return received;
}

}  // namespace kestrova::testing
