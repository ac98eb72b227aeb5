#include "platform/url_opener.h"

#include "platform/process.h"

namespace kestrova::platform {

// xdg-open hands the address to the desktop's browser and may wait for it;
// started detached, it never holds up the menu.
Status open_url(const std::string& url) { return start_detached("xdg-open", {url}); }

}  // namespace kestrova::platform
