#pragma once
// The tray and the message boxes of an interactive run in a terminal: a
// numbered menu written to the terminal, chosen by typing a number and
// Enter, and boxes that wait for an answer line. One reader, run() on the
// main thread, takes every line typed and hands it to the box that waits
// for an answer, or else to the menu.
//
// Thread safety: everything but run() may be called from any thread; the
// state is guarded by mu_.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/tray_backend.h"

namespace kestrova::platform::linux_detail {

class TerminalSession : public TrayBackend, public Dialogs {
 public:
  // Null unless standard input is a terminal and this process runs in its
  // foreground (a job started in the background would be stopped by the
  // terminal at its first read).
  static std::shared_ptr<TerminalSession> open();

  TerminalSession(int input_fd, int output_fd);
  ~TerminalSession() override;
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  void set_icon(std::span<const std::uint8_t> ico) override;
  void set_tooltip(std::string_view text) override;
  ItemId add_item(std::string_view title, std::string_view tooltip) override;
  void add_separator() override;
  void set_enabled(ItemId item, bool enabled) override;
  void set_title(ItemId item, std::string_view title) override;
  void run(const std::function<void()>& on_ready) override;
  std::optional<ItemId> next_click() override;
  void quit() override;

  int message_box(std::string_view title, std::string_view text, unsigned style) override;

 private:
  struct Entry {
    bool separator = false;
    std::string title{};
    std::string tooltip{};
    bool enabled = true;
  };

  void take_line(std::string line);
  void show_menu_locked();
  void write_out(std::string_view text) const;

  const int input_fd_;
  const int output_fd_;
  int wake_[2] = {-1, -1};  // written by quit() to end run()'s wait

  std::mutex boxes_;  // one box on screen at a time
  std::mutex mu_;
  std::condition_variable changed_;
  std::string heading_;                    // guarded by mu_
  std::vector<Entry> entries_;             // guarded by mu_; an ItemId is an index
  std::deque<ItemId> clicks_;              // guarded by mu_
  bool running_ = false;                   // guarded by mu_
  bool quitting_ = false;                  // guarded by mu_
  bool input_closed_ = false;              // guarded by mu_
  bool box_waiting_ = false;               // guarded by mu_
  std::optional<std::string> box_answer_;  // guarded by mu_
};

}  // namespace kestrova::platform::linux_detail
