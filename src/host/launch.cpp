#include "host/launch.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "host/program.h"
#include "platform/termination_signals.h"

namespace kestrova::host {
namespace {

// Foreground run: start at once, stop on SIGINT or SIGTERM.
int run_interactive() {
  platform::TerminationSignals signals;  // before any thread starts
  std::cerr << "Starting service..." << std::endl;

  std::error_code ec;
  std::filesystem::path working_directory = std::filesystem::current_path(ec);
  Program program(config::process_environment(), working_directory);

  Status started;
  std::thread runner([&] {
    started = program.run();
    if (!started) signals.interrupt();
  });
  if (signals.wait() == 0) {  // the start sequence failed
    runner.join();
    return 1;
  }
  int exit_status = 0;
  if (auto stopped = program.stop(); !stopped) {
    std::cerr << stopped.error().message() << std::endl;
    exit_status = 1;
  }
  runner.join();
  // Runs and fetches started through the API are not waited for: end the
  // process here rather than destroy what their threads still use.
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(started ? exit_status : 1);
}

}  // namespace

int launch(int argc, char** argv) {
  (void)argv;
  if (argc > 1) {
    std::cerr << "Valid actions: [\"start\" \"stop\" \"restart\" \"install\" \"uninstall\"]\n";
    return 1;
  }
  return run_interactive();
}

}  // namespace kestrova::host
