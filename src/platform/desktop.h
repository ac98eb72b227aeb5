#pragma once
// The desktop user's side of an interactive run: the tray and the message
// boxes, as this system can offer them.

#include <memory>

#include "platform/dialogs.h"
#include "platform/tray_backend.h"

namespace kestrova::platform {

struct Desktop {
  // Null when no tray can be shown. On Linux the tray is a menu in the
  // terminal on standard input, when the process runs in its foreground.
  std::shared_ptr<TrayBackend> tray;
  // Never null. On Linux a prompt in that terminal; without one, the box is
  // written to standard error and a question is answered No.
  std::shared_ptr<Dialogs> dialogs;
};

Desktop open_desktop();

}  // namespace kestrova::platform
