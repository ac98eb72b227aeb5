#pragma once
// The process log: every line goes to each sink as
// "YYYY/MM/DD HH:MM:SS message\n" in local time. One ProcessLog is created at
// start and handed to every component that logs; there is no global logger.
//
// Control characters in a message are written escaped (\n, \r, \t, \xHH),
// so every message stays one line whatever outside text it quotes.
//
// Thread safety: write() may be called from any thread; lines never interleave.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kestrova::common {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Receives one whole line, newline included. Called under the log's lock.
  virtual void write_line(std::string_view line) = 0;
};

// Standard output.
class StdoutSink : public LogSink {
 public:
  void write_line(std::string_view line) override;
};

// Keeps the messages (without the time prefix) for tests and diagnostics.
class MemorySink : public LogSink {
 public:
  void write_line(std::string_view line) override;
  std::vector<std::string> messages() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> messages_;  // guarded by mu_
};

class ProcessLog {
 public:
  // Standard output only.
  ProcessLog();
  explicit ProcessLog(std::vector<std::shared_ptr<LogSink>> sinks);

  // Adds a sink (the rotated file once it is open).
  void add_sink(std::shared_ptr<LogSink> sink);
  void write(std::string_view message);

  template <typename... Args>
  void writef(fmt::format_string<Args...> format, Args&&... args) {
    write(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<LogSink>> sinks_;  // guarded by mu_
};

}  // namespace kestrova::common
