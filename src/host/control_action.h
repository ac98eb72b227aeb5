#pragma once
// The service control actions named on the command line.

#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/service_manager.h"

namespace kestrova::host {

// Valid actions: ["start" "stop" "restart" "install" "uninstall"]
std::string valid_actions_line();

// Performs the action through the service manager; an action that is not
// one of the list is an error.
Status perform_control_action(std::string_view action, platform::ServiceManager& manager);

}  // namespace kestrova::host
