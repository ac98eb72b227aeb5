#pragma once
// The system's service manager, for the program's own service: register it,
// remove it, start, stop and restart it.

#include <filesystem>
#include <memory>
#include <string>

#include "common/error.h"

namespace kestrova::platform {

struct ServiceDefinition {
  std::string name{};
  std::string display_name{};
  std::string description{};
  // The service runs this program without arguments in this folder.
  std::filesystem::path executable{};
  std::filesystem::path working_directory{};
};

struct ServiceManagerSettings {
  // systemd: the folder of the unit file, and the systemctl command.
  std::filesystem::path unit_dir{};
  std::string systemctl{};
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Registers the service to start with the system; does not start it.
  virtual Status install() = 0;
  virtual Status uninstall() = 0;
  virtual Status start() = 0;
  virtual Status stop() = 0;
  virtual Status restart() = 0;
};

std::unique_ptr<ServiceManager> make_service_manager(ServiceDefinition definition,
                                                     ServiceManagerSettings settings);

// True when the service manager started this process as a service.
bool started_by_service_manager();

}  // namespace kestrova::platform
