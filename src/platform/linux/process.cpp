#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/linux/error_text.h"

extern char** environ;

namespace kestrova::platform {
namespace {

using linux_detail::error_text;

constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// The file a name stands for, found as execvp would find it; done before
// any fork, because a forked child of a threaded process may only make
// async-signal-safe calls.
std::string find_program(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? std::string_view(path) : kDefaultSearchPath;
  while (true) {
    const auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return program;  // exec then fails with "no such file or directory"
}

std::string command_text(const std::string& program, const std::vector<std::string>& args) {
  if (args.empty()) return program;
  return fmt::format("{} {}", program, fmt::join(args, " "));
}

// argv for exec: the program and its arguments, kept alive by `text`.
struct Argv {
  std::vector<std::string> text;
  std::vector<char*> pointers;

  Argv(const std::string& program, const std::vector<std::string>& args) : text{program} {
    text.insert(text.end(), args.begin(), args.end());
    for (auto& word : text) pointers.push_back(word.data());
    pointers.push_back(nullptr);
  }
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The child's exit status; -1 when it ended by a signal.
Result<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("wait: " + error_text(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

// In a forked child: the signal state a fresh program expects. This process
// blocks its stop signals (only one thread waits for them) and ignores
// SIGPIPE; both would pass through exec.
void reset_signals_in_child() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signo = 1; signo < NSIG; ++signo) ::sigaction(signo, &default_action, nullptr);
}

}  // namespace

int process_id() { return static_cast<int>(::getpid()); }

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find this program's file: " + ec.message());
  return path;
}

Status run_program(const std::string& program, const std::vector<std::string>& args) {
  const std::string file = find_program(program);
  Argv argv(program, args);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, file.c_str(), nullptr, &attributes, argv.pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  const std::string command = command_text(program, args);
  if (spawned != 0) return fail(fmt::format("{}: {}", command, error_text(spawned)));

  auto status = wait_for(pid);
  if (!status) return fail_wrap(command, status.error());
  if (*status == -1) return fail(command + ": ended by a signal");
  if (*status != 0) return fail(fmt::format("{}: exit status {}", command, *status));
  return {};
}

Status start_detached(const std::string& program, const std::vector<std::string>& args) {
  // Everything the children need is prepared here, before fork.
  const std::string file = find_program(program);
  Argv argv(program, args);
  const std::string command = "start " + program;

  int report[2];
  // The exec closes the write end: reading end-of-file means the program runs.
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(command + ": pipe: " + error_text(errno));
  Fd report_read(report[0]);
  Fd report_write(report[1]);
  Fd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_device.get() < 0) return fail(command + ": /dev/null: " + error_text(errno));

  const pid_t child = ::fork();
  if (child < 0) return fail(command + ": fork: " + error_text(errno));
  if (child == 0) {
    // Async-signal-safe calls only from here on. The middle process leaves
    // at once, so the program is nobody's child to reap and outlives us.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    reset_signals_in_child();
    ::dup2(null_device.get(), STDIN_FILENO);
    ::dup2(null_device.get(), STDOUT_FILENO);
    ::dup2(null_device.get(), STDERR_FILENO);
    ::execve(file.c_str(), argv.pointers.data(), environ);
    const int error = errno;
    [[maybe_unused]] ssize_t written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  report_write.reset();
  null_device.reset();
  auto middle = wait_for(child);
  if (!middle) return fail_wrap(command, middle.error());
  if (*middle != 0) return fail(command + ": fork failed");

  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) return fail(command + ": " + error_text(error));
  return {};
}

}  // namespace kestrova::platform
