#include "host/foreground_run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "host/program.h"
#include "host/self_update.h"
#include "host/tray_menu.h"
#include "platform/desktop.h"
#include "platform/directories.h"
#include "platform/installer.h"
#include "platform/process.h"
#include "platform/termination_signals.h"
#include "platform/url_opener.h"

namespace kestrova::host {
namespace {

// Runs and fetches started through the API are not waited for: the process
// ends here rather than destroy what their threads still use.
[[noreturn]] void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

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

// The first of a failed start, a stop signal and the tray's quit ends the
// process; whoever comes later waits for that end and never runs the stop
// sequence a second time.
class ProcessEnd {
 public:
  [[noreturn]] void end(const std::function<int()>& finish) {
    mu_.lock();  // held until the process is gone
    int status = 1;
    try {
      status = finish();
    } catch (...) {
      std::cerr << "Unexpected failure: " << exception_text() << std::endl;
    }
    end_process(status);
  }

 private:
  std::mutex mu_;
};

[[noreturn]] void run(const ForegroundContext& context, const platform::Desktop* desktop) {
  platform::TerminationSignals signals;  // before any thread starts
  std::cerr << "Starting service..." << std::endl;
  Program program(context.env, context.working_directory);
  ProcessEnd ending;

  Status started;
  std::thread runner([&] {
    // Nothing may leave this thread: it would end the process unlogged.
    try {
      started = program.run();
    } catch (...) {
      // Written here, since the process log may be what failed.
      started = fail("Unexpected failure: " + exception_text());
      context.system_log.error(started.error().message());
    }
    if (!started) signals.interrupt();
  });
  const auto stop_program = [&] {
    Status stopped;
    try {
      stopped = program.stop();
    } catch (...) {
      stopped = fail("Unexpected failure: " + exception_text());
    }
    if (!stopped) context.system_log.error(stopped.error().message());
    return stopped.has_value();
  };
  const auto stop_on_signal = [&] {
    const int signal = signals.wait();
    ending.end([&] {
      // The start sequence failed: its message is written, nothing to stop.
      if (signal == 0) {
        runner.join();
        return 1;
      }
      const bool stopped = stop_program();
      runner.join();
      return stopped && started ? 0 : 1;
    });
  };
  if (desktop == nullptr || !desktop->tray) stop_on_signal();

  // Interactive with a tray: signals are waited for beside it.
  std::thread signal_waiter(stop_on_signal);
  signal_waiter.detach();  // it ends the process, or the process ends it

  const config::Config& config = context.config;
  const SelfUpdateSettings update_settings{
      .own_version = KESTROVA_VERSION,
      .server_url = config.update_server_url,
      .ca_file = config.tls_ca_file,
      .max_installer_size = static_cast<std::size_t>(std::max(config.max_download_size, 0)) << 20,
      .temp_directory = platform::temp_directory(),
      .process_id = platform::process_id(),
  };
  const auto installer_check = platform::make_installer_check(
      {.public_key = config.update_public_key, .ca_file = config.tls_ca_file});
  const std::string console_url = fmt::format("http://localhost:{}", config.server.port);

  TrayMenu menu(
      *desktop->tray,
      {
          .open_console =
              [&] {
                if (auto opened = platform::open_url(console_url); !opened) {
                  program.log().writef("Failed to open browser: {}", opened.error().message());
                }
              },
          .check_for_update =
              [&] {
                check_for_update(update_settings,
                                 {.log = program.log(),
                                  .dialogs = *desktop->dialogs,
                                  .installer_check = *installer_check,
                                  .exit_process = [](int status) { end_process(status); }});
              },
          .has_server = [&] { return program.has_server(); },
          .stop =
              [&] {
                ending.end([&] {
                  (void)stop_program();
                  runner.join();
                  return 0;
                });
              },
          .report_failure =
              [&](std::string_view what) { program.log().writef("Tray action failed: {}", what); },
      });
  menu.run();
  // Quit before the server existed: the start sequence is cut off.
  ending.end([] { return 0; });
}

}  // namespace

void run_as_service(const ForegroundContext& context) { run(context, nullptr); }

void run_interactively(const ForegroundContext& context) {
  const platform::Desktop desktop = platform::open_desktop();
  run(context, &desktop);
}

}  // namespace kestrova::host
