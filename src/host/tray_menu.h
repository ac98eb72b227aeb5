#pragma once
// The tray of an interactive run: icon, tooltip and the menu to open the web
// console, check for an update and quit, over whatever tray the system
// offers (platform::TrayBackend).
//
// Thread safety: run() takes the calling (main) thread. Clicks are handled
// one at a time on a thread of the menu's own; an update runs on a further
// thread, so the menu stays responsive while it lasts.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/tray_backend.h"

namespace kestrova::host {

struct TrayMenuTexts {
  static constexpr std::string_view kTooltip = "Kestrova Service";
  static constexpr std::string_view kOpenTitle = "Otwórz w przeglądarce";
  static constexpr std::string_view kOpenTooltip = "Otwiera panel w przeglądarce";
  static constexpr std::string_view kUpdateTitle = "Sprawdź i zaktualizuj aplikację";
  static constexpr std::string_view kUpdateTooltip = "Pobiera i instaluje najnowszą wersję";
  static constexpr std::string_view kUpdatingTitle = "Pobieranie aktualizacji...";
  static constexpr std::string_view kQuitTitle = "Zamknij";
  static constexpr std::string_view kQuitTooltip = "Zamyka aplikację";
};

struct TrayActions {
  // Opens the web console in the browser; returns without waiting for it.
  std::function<void()> open_console;
  // The whole check for an update, with its dialogs; returns when it ends.
  std::function<void()> check_for_update;
  // Whether the HTTP server has been created, and the stop sequence.
  std::function<bool()> has_server;
  std::function<void()> stop;
  // Reports an action that failed unexpectedly (it threw).
  std::function<void(std::string_view what)> report_failure;
};

class TrayMenu {
 public:
  TrayMenu(platform::TrayBackend& backend, TrayActions actions);
  // Waits for an update still running.
  ~TrayMenu();
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  // Shows the tray and serves clicks until the user quits; then runs the
  // stop sequence if the server exists, and returns.
  void run();

 private:
  void serve_clicks();
  void start_update();
  // Runs an action; what it throws is reported, never let through.
  void guarded(std::string_view what, const std::function<void()>& action);

  platform::TrayBackend& backend_;
  TrayActions actions_;
  platform::TrayBackend::ItemId open_item_ = -1;
  platform::TrayBackend::ItemId update_item_ = -1;
  platform::TrayBackend::ItemId quit_item_ = -1;
  std::thread click_thread_;
  // The item's state changes with updating_ under one lock, so an item
  // shown enabled always takes the next click.
  std::mutex update_mu_;
  // Set from an update click until that update has ended: a second click
  // meanwhile, which a tray may still deliver, does nothing.
  bool updating_ = false;      // guarded by update_mu_
  std::thread update_thread_;  // guarded by update_mu_
};

}  // namespace kestrova::host
