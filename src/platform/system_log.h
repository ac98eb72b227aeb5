#pragma once
// The system's logger for the few messages the process log cannot carry
// (its own failures, and those before it exists).

#include <memory>
#include <string_view>

namespace kestrova::platform {

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void error(std::string_view message) = 0;
};

// On Linux standard error in both modes: under systemd it reaches the journal.
std::unique_ptr<SystemLog> open_system_log(bool service_mode);

}  // namespace kestrova::platform
