#pragma once
// Waiting for the operating system to ask the process to stop (SIGINT,
// SIGTERM, and SIGHUP when its terminal closes). Construct it on the main
// thread before any other thread starts, so that every thread inherits the
// blocked signals and only wait() sees them.

namespace kestrova::platform {

class TerminationSignals {
 public:
  TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Blocks until a stop signal arrives or interrupt() is called. Returns the
  // signal number, or 0 for interrupt().
  int wait();
  // Wakes wait() from any thread (used when the start sequence fails).
  void interrupt();
};

}  // namespace kestrova::platform
