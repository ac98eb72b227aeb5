#include "host/control_action.h"

#include <array>

#include <fmt/format.h>

namespace kestrova::host {
namespace {

constexpr std::array<std::string_view, 5> kActions = {"start", "stop", "restart", "install",
                                                      "uninstall"};

}  // namespace

std::string valid_actions_line() {
  std::string line = "Valid actions: [";
  for (std::size_t i = 0; i < kActions.size(); ++i) {
    if (i > 0) line += ' ';
    line += fmt::format("\"{}\"", kActions[i]);
  }
  return line + "]\n";
}

Status perform_control_action(std::string_view action, platform::ServiceManager& manager) {
  if (action == "start") return manager.start();
  if (action == "stop") return manager.stop();
  if (action == "restart") return manager.restart();
  if (action == "install") return manager.install();
  if (action == "uninstall") return manager.uninstall();
  return fail(fmt::format("unknown action \"{}\"", action));
}

}  // namespace kestrova::host
