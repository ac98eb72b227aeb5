#pragma once
// What a system's tray offers the program: an icon with a tooltip and a menu
// of items that the user clicks. The menu's meaning lives above this layer.
//
// Thread safety: run() owns the calling thread (the main thread); every
// other method may be called from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace kestrova::platform {

class TrayBackend {
 public:
  using ItemId = int;

  virtual ~TrayBackend() = default;

  // The icon as the bytes of an ICO file.
  virtual void set_icon(std::span<const std::uint8_t> ico) = 0;
  virtual void set_tooltip(std::string_view text) = 0;
  // Adds a menu item below the earlier ones, enabled.
  virtual ItemId add_item(std::string_view title, std::string_view tooltip) = 0;
  virtual void add_separator() = 0;
  virtual void set_enabled(ItemId item, bool enabled) = 0;
  virtual void set_title(ItemId item, std::string_view title) = 0;

  // Shows the tray, calls on_ready once on this thread, and runs the
  // system's loop until quit().
  virtual void run(const std::function<void()>& on_ready) = 0;
  // The next item clicked, in order; blocks until there is one. nullopt
  // once quit() was called.
  virtual std::optional<ItemId> next_click() = 0;
  // Ends the tray: run() returns and next_click() answers nullopt.
  virtual void quit() = 0;
};

}  // namespace kestrova::platform
