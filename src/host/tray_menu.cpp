#include "host/tray_menu.h"

#include <exception>

#include "host/tray_icon.h"

namespace kestrova::host {

TrayMenu::TrayMenu(platform::TrayBackend& backend, TrayActions actions)
    : backend_(backend), actions_(std::move(actions)) {}

TrayMenu::~TrayMenu() {
  if (click_thread_.joinable()) click_thread_.join();
  std::thread last;
  {
    // Joined outside the lock, which the update takes once more to end.
    std::lock_guard lock(update_mu_);
    last = std::move(update_thread_);
  }
  if (last.joinable()) last.join();
}

void TrayMenu::run() {
  const auto icon = tray_icon();
  backend_.run([&] {
    backend_.set_icon(icon);
    backend_.set_tooltip(TrayMenuTexts::kTooltip);
    open_item_ = backend_.add_item(TrayMenuTexts::kOpenTitle, TrayMenuTexts::kOpenTooltip);
    update_item_ = backend_.add_item(TrayMenuTexts::kUpdateTitle, TrayMenuTexts::kUpdateTooltip);
    backend_.add_separator();
    quit_item_ = backend_.add_item(TrayMenuTexts::kQuitTitle, TrayMenuTexts::kQuitTooltip);
    click_thread_ = std::thread([this] { serve_clicks(); });
  });
  if (click_thread_.joinable()) click_thread_.join();
  // A quit before the server exists leaves nothing to stop: the start
  // sequence still running ends with the process.
  if (actions_.has_server()) guarded("stop", actions_.stop);
}

void TrayMenu::serve_clicks() {
  while (const auto item = backend_.next_click()) {
    if (*item == open_item_) {
      guarded("open", actions_.open_console);
    } else if (*item == update_item_) {
      start_update();
    } else if (*item == quit_item_) {
      backend_.quit();
    }
  }
}

void TrayMenu::start_update() {
  std::lock_guard lock(update_mu_);
  if (updating_) return;
  updating_ = true;
  backend_.set_enabled(update_item_, false);
  backend_.set_title(update_item_, TrayMenuTexts::kUpdatingTitle);
  // The previous update has ended (updating_ was clear); only its thread is left.
  if (update_thread_.joinable()) update_thread_.join();
  update_thread_ = std::thread([this] {
    guarded("update", actions_.check_for_update);
    std::lock_guard done(update_mu_);
    backend_.set_enabled(update_item_, true);
    backend_.set_title(update_item_, TrayMenuTexts::kUpdateTitle);
    updating_ = false;
  });
}

void TrayMenu::guarded(std::string_view what, const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    actions_.report_failure(std::string(what) + ": " + e.what());
  } catch (...) {
    actions_.report_failure(std::string(what) + ": unknown exception");
  }
}

}  // namespace kestrova::host
