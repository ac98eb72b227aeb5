#pragma once
// A program started by a test, with its output captured in files.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kestrova::testing {

class ChildProcess {
 public:
  // Starts `binary` in `working_directory` with exactly the given
  // environment; standard input is the null device, standard output and
  // error go to files in that folder.
  ChildProcess(const std::filesystem::path& binary, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env,
               const std::filesystem::path& working_directory);
  ~ChildProcess();  // kills the process if it still runs

  pid_t pid() const { return pid_; }
  void signal(int signo) const;
  // The exit status, or nullopt if the process did not end in time (or
  // ended by a signal).
  std::optional<int> wait(std::chrono::milliseconds limit);
  std::string stdout_text() const;
  std::string stderr_text() const;
  // Polls until standard output contains `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::filesystem::path out_, err_;
};

}  // namespace kestrova::testing
