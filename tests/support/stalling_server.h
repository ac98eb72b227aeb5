#pragma once
// An outside service that never answers, on 127.0.0.1, for tests of time
// limits and of what a stalled call ties up.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::testing {

class StallingServer {
 public:
  enum class Mode {
    // Takes connections and holds them open, reading and sending nothing.
    kNeverAnswers,
    // Takes no connection at all: its backlog is full from the start, so a
    // client's connection attempt hangs in the handshake.
    kNeverAccepts,
  };

  explicit StallingServer(Mode mode = Mode::kNeverAnswers);
  ~StallingServer();
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

  // Connections taken so far (kNeverAnswers).
  std::size_t connections() const;
  // Waits until `count` connections were taken; false when `limit` passed first.
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const;

  // Closes the held connections, and every later one as soon as it is taken.
  void release();

 private:
  void accept_loop();

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // written to end the accept loop
  int port_ = 0;
  std::vector<int> fillers_;  // kNeverAccepts: client ends that fill the backlog

  mutable std::mutex mu_;
  mutable std::condition_variable taken_;
  std::vector<int> held_;  // guarded by mu_
  std::size_t count_ = 0;  // guarded by mu_
  bool released_ = false;  // guarded by mu_
  std::thread acceptor_;
};

}  // namespace kestrova::testing
