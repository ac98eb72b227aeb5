/*
 * Runs a numbered menu and message boxes over one terminal. run() polls the terminal and a wake-up
 * pipe, cuts the input into lines and passes each to take_line(), which stores it as a waiting
 * box's answer or turns a number into a click for next_click(). Since only run() reads,
 * message_box() must not be called on its thread, on_ready included: it would wait for a line
 * nobody reads. quit() sets a flag, wakes the waiters through changed_ and ends the poll through
 * the pipe.
 */
#include "platform/linux/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

#include <fmt/format.h>

namespace kestrova::platform::linux_detail {
namespace {

constexpr std::size_t kReadChunk = 4096;
// A line longer than this is no menu choice or answer; it is dropped.
constexpr std::size_t kLongestLine = 4096;

// Outside text (a version named by the update server) must not drive the
// terminal: control characters other than line breaks are shown as '?'.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays whole; a tab or an escape becomes
    // '?'.
    out += (byte < 0x20 && c != '\n') || byte == 0x7f ? '?' : c;
  }
  return out;
}

std::string trimmed_lower(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Anything else, an empty line included, counts as No; " TAK\r" passes because trimmed_lower()
// turns it into "tak".
bool is_yes(std::string_view answer) {
  const std::string word = trimmed_lower(answer);
  return word == "t" || word == "tak" || word == "y" || word == "yes";
}

// The terminal on standard input, opened again for writing: the menu shows
// where it is answered even when standard output goes to a file.
int open_terminal_output(int input_fd) {
  std::array<char, PATH_MAX> name{};
  if (::ttyname_r(input_fd, name.data(), name.size()) == 0) {
    const int fd = ::open(name.data(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return -1;
}

}  // namespace

std::shared_ptr<TerminalSession> TerminalSession::open() {
  if (::isatty(STDIN_FILENO) == 0) return nullptr;
  if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return nullptr;
  const int output = open_terminal_output(STDIN_FILENO);
  if (output < 0) return nullptr;
  // The session owns output from here on, so returning null below still closes it, through the
  // destructor.
  auto session = std::make_shared<TerminalSession>(STDIN_FILENO, output);
  // Without its wake-up pipe, quit() could not end run().
  if (session->wake_[0] < 0) return nullptr;
  return session;
}

TerminalSession::TerminalSession(int input_fd, int output_fd)
    : input_fd_(input_fd), output_fd_(output_fd) {
  // Non-blocking, so quit() cannot hang on a full pipe; on failure both ends are -1, which the
  // destructor and quit() skip.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

TerminalSession::~TerminalSession() {
  for (int fd : {wake_[0], wake_[1], output_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void TerminalSession::set_icon(std::span<const std::uint8_t>) {}  // a terminal shows none

void TerminalSession::set_tooltip(std::string_view text) {
  std::lock_guard lock(mu_);
  heading_ = printable(text);
}

TrayBackend::ItemId TerminalSession::add_item(std::string_view title, std::string_view tooltip) {
  std::lock_guard lock(mu_);
  entries_.push_back({.title = printable(title), .tooltip = printable(tooltip)});
  // An id is the position in entries_, separators included: item, separator, item gives ids 0 and
  // 2 but menu numbers 1 and 2. Entries must therefore never be removed or reordered.
  return static_cast<ItemId>(entries_.size() - 1);
}

void TerminalSession::add_separator() {
  std::lock_guard lock(mu_);
  entries_.push_back({.separator = true});
}

void TerminalSession::set_enabled(ItemId item, bool enabled) {
  std::lock_guard lock(mu_);
  if (item < 0 || static_cast<std::size_t>(item) >= entries_.size()) return;
  entries_[static_cast<std::size_t>(item)].enabled = enabled;
}

void TerminalSession::set_title(ItemId item, std::string_view title) {
  std::lock_guard lock(mu_);
  if (item < 0 || static_cast<std::size_t>(item) >= entries_.size()) return;
  entries_[static_cast<std::size_t>(item)].title = printable(title);
  // Retitling is what the user should see; a box on screen keeps its place.
  if (running_ && !box_waiting_) show_menu_locked();
}

void TerminalSession::run(const std::function<void()>& on_ready) {
  // Called without mu_, so it may add items, which lock it; a quit() made in it is caught by the
  // check below.
  on_ready();
  {
    std::lock_guard lock(mu_);
    if (quitting_) return;
    running_ = true;
    show_menu_locked();
  }
  std::string pending;
  std::array<char, kReadChunk> chunk{};
  bool reading = true;
  for (;;) {
    // The wake-up pipe comes first so that a count of 1 leaves out the terminal; once ended, it
    // would report ready at every poll and spin this loop.
    std::array<pollfd, 2> watched{{{wake_[0], POLLIN, 0}, {input_fd_, POLLIN, 0}}};
    const int ready = ::poll(watched.data(), reading ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) break;
    {
      std::lock_guard lock(mu_);
      if (quitting_) break;
    }
    if (!reading || ready <= 0 || watched[1].revents == 0) continue;
    const ssize_t got = ::read(input_fd_, chunk.data(), chunk.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      // End of input (Ctrl+D, or the terminal went away): nothing more can
      // be chosen; boxes answer No from now on. Signals still end the run.
      reading = false;
      std::lock_guard lock(mu_);
      input_closed_ = true;
      changed_.notify_all();
      continue;
    }
    pending.append(chunk.data(), static_cast<std::size_t>(got));
    // One read may bring several lines or part of one: "1\n2\nye" hands over "1" and "2" and keeps
    // "ye" for the next read.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      take_line(std::move(line));
    }
    if (pending.size() > kLongestLine) pending.clear();
  }
  std::lock_guard lock(mu_);
  running_ = false;
}

std::optional<TrayBackend::ItemId> TerminalSession::next_click() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return quitting_ || !clicks_.empty(); });
  // Quitting wins over clicks still queued.
  if (quitting_) return std::nullopt;
  const ItemId item = clicks_.front();
  clicks_.pop_front();
  return item;
}

void TerminalSession::quit() {
  {
    std::lock_guard lock(mu_);
    // Set before the write, so that run() finds it when poll returns. The byte is never read, so
    // the pipe stays readable and a later poll returns at once too.
    quitting_ = true;
    changed_.notify_all();
  }
  if (wake_[1] >= 0) {
    const char byte = 'q';
    [[maybe_unused]] ssize_t written = ::write(wake_[1], &byte, 1);
  }
}

int TerminalSession::message_box(std::string_view title, std::string_view text, unsigned style) {
  const bool question = (style & kBoxYesNo) == kBoxYesNo;
  // Taken before mu_ and held through the wait, which releases only mu_: a second box stays off
  // screen until this one is done.
  std::lock_guard one_box(boxes_);
  std::unique_lock lock(mu_);
  write_out(fmt::format("\n[{}]\n{}\n{}", printable(title), printable(text),
                        question ? "Tak/Nie [t/n]: " : "OK [Enter]: "));
  box_answer_.reset();
  box_waiting_ = true;
  changed_.wait(lock, [this] { return box_answer_.has_value() || input_closed_ || quitting_; });
  box_waiting_ = false;
  const std::optional<std::string> answer = std::move(box_answer_);
  // Moving out of an optional leaves it engaged; only reset() empties it.
  box_answer_.reset();
  if (!answer) write_out("\n");
  if (running_ && !quitting_) show_menu_locked();
  if (!question) return kAnswerOk;
  return answer && is_yes(*answer) ? kAnswerYes : kAnswerNo;
}

void TerminalSession::take_line(std::string line) {
  std::lock_guard lock(mu_);
  // A second line typed before the box's thread wakes goes to the menu instead of replacing the
  // answer.
  if (box_waiting_ && !box_answer_) {
    box_answer_ = std::move(line);
    changed_.notify_all();
    return;
  }
  const std::string choice = trimmed_lower(line);
  int number = 0;
  // Counts as show_menu_locked() does: separators take no number, disabled entries do, so the
  // numbers match the screen and disabling an entry shifts none.
  for (const Entry& entry : entries_) {
    if (entry.separator) continue;
    ++number;
    if (choice != std::to_string(number)) continue;
    if (!entry.enabled) return;  // as a greyed-out item, it takes no click
    clicks_.push_back(static_cast<ItemId>(&entry - entries_.data()));
    changed_.notify_all();
    return;
  }
  show_menu_locked();
}

void TerminalSession::show_menu_locked() {
  std::string menu = "\n" + heading_ + "\n";
  int number = 0;
  for (const Entry& entry : entries_) {
    if (entry.separator) {
      menu += "  ──\n";
      continue;
    }
    ++number;
    const std::string mark = entry.enabled ? std::to_string(number) : "-";
    menu += fmt::format("  {}  {} — {}\n", mark, entry.title, entry.tooltip);
  }
  menu += "Wybierz numer i naciśnij Enter: ";
  write_out(menu);
}

void TerminalSession::write_out(std::string_view text) const {
  while (!text.empty()) {
    const ssize_t written = ::write(output_fd_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a terminal that is gone shows nothing more
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace kestrova::platform::linux_detail
