#include "platform/desktop.h"

#include <cstdio>
#include <string>

#include "platform/linux/terminal_session.h"

namespace kestrova::platform {
namespace {

// Nobody to ask: the box goes where a service's messages go, and a
// question is answered No, so nothing is done on an absent user's behalf.
class UnattendedDialogs : public Dialogs {
 public:
  int message_box(std::string_view title, std::string_view text, unsigned style) override {
    const std::string line = std::string(title) + ": " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return (style & kBoxYesNo) == kBoxYesNo ? kAnswerNo : kAnswerOk;
  }
};

}  // namespace

Desktop open_desktop() {
  if (auto session = linux_detail::TerminalSession::open()) return {session, session};
  return {nullptr, std::make_shared<UnattendedDialogs>()};
}

}  // namespace kestrova::platform
