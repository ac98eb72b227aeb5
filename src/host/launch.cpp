#include "host/launch.h"

#include <filesystem>
#include <iostream>
#include <string_view>

#include <fmt/format.h>

#include "config/config.h"
#include "host/control_action.h"
#include "host/foreground_run.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform/system_log.h"

namespace kestrova::host {
namespace {

constexpr std::string_view kServiceName = "KestrovaService";
constexpr std::string_view kServiceDisplayName = "Kestrova Service";
constexpr std::string_view kServiceDescription =
    "Backend service for kestrova product synchronization";

constexpr std::string_view kUsage = R"(Usage: kestrova [ACTION]

Without an action, Kestrova runs in the foreground and serves its web console
on http://localhost:{port}; started from a terminal, it shows a small menu there
(open the console, check for an update, quit). Ctrl+C, SIGTERM or SIGHUP stop it.

Actions, for the systemd service {service} (run them as root, e.g. with sudo):
  install     write and enable the unit {unit_dir}/{service}.service,
              which runs this program in the current folder
  uninstall   disable and remove that unit
  start       start the service
  stop        stop the service
  restart     restart the service

Options:
  -h, --help  show this text and exit
  --version   print the version and exit

Settings come from KESTROVA_* environment variables and the .env file in the
working directory; README.md lists them and explains the service and updates.
)";

int control(std::string_view action, const config::Config& config,
            const std::filesystem::path& working_directory) {
  // The service object; without this program's own path it cannot exist.
  auto executable = platform::executable_path();
  if (!executable) {
    std::cerr << executable.error().message() << std::endl;
    return 1;
  }
  const auto manager = platform::make_service_manager(
      {.name = std::string(kServiceName),
       .display_name = std::string(kServiceDisplayName),
       .description = std::string(kServiceDescription),
       .executable = *executable,
       .working_directory = working_directory},
      {.unit_dir = config.systemd_unit_dir, .systemctl = config.systemctl});
  if (auto done = perform_control_action(action, *manager); !done) {
    std::cerr << valid_actions_line() << done.error().message() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

int launch(int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path working_directory = std::filesystem::current_path(ec);
  const config::EnvLookup env = config::process_environment();
  const config::Config config = config::load_config(env, working_directory);

  if (argc > 1) {
    const std::string_view argument = argv[1];
    if (argument == "--help" || argument == "-h") {
      std::cout << fmt::format(fmt::runtime(kUsage), fmt::arg("port", config.server.port),
                               fmt::arg("service", kServiceName),
                               fmt::arg("unit_dir", config.systemd_unit_dir));
      return 0;
    }
    if (argument == "--version") {
      std::cout << KESTROVA_VERSION << std::endl;
      return 0;
    }
    return control(argument, config, working_directory);
  }

  const bool service_mode = platform::started_by_service_manager();
  const auto system_log = platform::open_system_log(service_mode);
  const ForegroundContext context{.env = env,
                                  .working_directory = working_directory,
                                  .config = config,
                                  .system_log = *system_log};
  if (service_mode) run_as_service(context);
  run_interactively(context);
}

}  // namespace kestrova::host
