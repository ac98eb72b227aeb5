#include "platform/termination_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace kestrova::platform {
namespace {

// SIGUSR1 stands for interrupt(): sending it to our own process reaches the
// one thread that waits, because every thread blocks it.
constexpr int kInterruptSignal = SIGUSR1;

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A closed terminal must stop the server as cleanly as a service stop.
  sigaddset(&set, SIGHUP);
  sigaddset(&set, kInterruptSignal);
  return set;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A peer that closes a connection must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
}

int TerminationSignals::wait() {
  const sigset_t set = stop_signals();
  for (;;) {
    int received = 0;
    if (sigwait(&set, &received) != 0) continue;
    return received == kInterruptSignal ? 0 : received;
  }
}

void TerminationSignals::interrupt() { kill(getpid(), kInterruptSignal); }

}  // namespace kestrova::platform
