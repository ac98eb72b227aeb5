#pragma once
// A client socket on 127.0.0.1 that writes exactly the bytes a test gives it,
// when the test says so: for requests no HTTP client library would send.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::testing {

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // True when every byte was handed to the system.
  bool send(std::string_view bytes);

  // Reads what arrives within `wait`; nullopt when the peer closed the
  // connection without sending anything more.
  std::optional<std::string> receive(std::chrono::milliseconds wait);
  // Reads until the peer closes the connection or sends nothing for `wait`.
  std::string receive_all(std::chrono::milliseconds wait);

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace kestrova::testing
