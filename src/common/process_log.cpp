#include "common/process_log.h"

#include <chrono>
#include <cstdio>

#include "common/time_text.h"

namespace kestrova::common {

namespace {

// "2026/07/01 11:09:26 " — the fixed-width time prefix and its separating space.
constexpr std::size_t kTimePrefixLength = 20;

// Messages carry outside text (feed excerpts, names, header values): a line
// break in it must not forge a line of its own, nor an escape sequence drive
// the terminal that shows the log.
void append_escaping_controls(std::string& line, std::string_view message) {
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      line += c;
      continue;
    }
    switch (c) {
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\t':
        line += "\\t";
        break;
      default:
        line += fmt::format("\\x{:02x}", byte);
    }
  }
}

}  // namespace

void StdoutSink::write_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void MemorySink::write_line(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  line.remove_prefix(std::min(line.size(), kTimePrefixLength));
  std::lock_guard lock(mu_);
  messages_.emplace_back(line);
}

std::vector<std::string> MemorySink::messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

ProcessLog::ProcessLog() : ProcessLog({std::make_shared<StdoutSink>()}) {}

ProcessLog::ProcessLog(std::vector<std::shared_ptr<LogSink>> sinks) : sinks_(std::move(sinks)) {}

void ProcessLog::add_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(mu_);
  sinks_.push_back(std::move(sink));
}

void ProcessLog::write(std::string_view message) {
  // The line is built before taking the lock so that formatting never holds up
  // other writers; a message that already ends its line gets no second newline.
  if (message.ends_with('\n')) message.remove_suffix(1);
  std::string line = format_log_time(std::chrono::system_clock::now());
  line.reserve(line.size() + 1 + message.size() + 1);
  line += ' ';
  append_escaping_controls(line, message);
  line += '\n';

  std::lock_guard lock(mu_);
  for (const auto& sink : sinks_) sink->write_line(line);
}

}  // namespace kestrova::common
