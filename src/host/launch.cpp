#include "host/launch.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "host/program.h"
#include "platform/termination_signals.h"

namespace kestrova::host {
namespace {

// The text of the exception being handled, inside a catch block.
std::string exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Foreground run: start at once, stop on SIGINT or SIGTERM.
int run_interactive() {
  platform::TerminationSignals signals;  // before any thread starts
  std::cerr << "Starting service..." << std::endl;

  std::error_code ec;
  std::filesystem::path working_directory = std::filesystem::current_path(ec);
  Program program(config::process_environment(), working_directory);

  Status started;
  std::thread runner([&] {
    // Nothing may leave this thread: it would end the process unlogged.
    try {
      started = program.run();
    } catch (...) {
      // Written here, since the process log may be what failed.
      started = fail("Unexpected failure: " + exception_text());
      std::cerr << started.error().message() << std::endl;
    }
    if (!started) signals.interrupt();
  });
  if (signals.wait() == 0) {  // the start sequence failed
    runner.join();
    return 1;
  }
  int exit_status = 0;
  Status stopped;
  try {
    stopped = program.stop();
  } catch (...) {
    stopped = fail("Unexpected failure: " + exception_text());
  }
  if (!stopped) {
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
