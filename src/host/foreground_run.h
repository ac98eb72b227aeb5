#pragma once
// The program running until it is told to stop: as a service (stopped by
// the service manager's signal) or interactively (also through the tray,
// when the system offers one).

#include <filesystem>

#include "config/config.h"
#include "platform/system_log.h"

namespace kestrova::host {

struct ForegroundContext {
  config::EnvLookup env;
  std::filesystem::path working_directory;
  // The settings as the shell reads them (the run reads its own copy).
  const config::Config& config;
  platform::SystemLog& system_log;
};

// Neither returns: each ends the process with its exit status.
[[noreturn]] void run_as_service(const ForegroundContext& context);
[[noreturn]] void run_interactively(const ForegroundContext& context);

}  // namespace kestrova::host
