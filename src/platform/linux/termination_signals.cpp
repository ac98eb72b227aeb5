#include "platform/termination_signals.h"

#include <pthread.h>
#include <unistd.h>

namespace kestrova::platform {

// SIGUSR1 stands for interrupt(): sending it to our own process reaches the
// one thread that waits, because every thread blocks it.
constexpr int kInterruptSignal = SIGUSR1;

TerminationSignals::TerminationSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  sigaddset(&set_, kInterruptSignal);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  // A peer that closes a connection must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
}

int TerminationSignals::wait() {
  for (;;) {
    int received = 0;
    if (sigwait(&set_, &received) != 0) continue;
    return received == kInterruptSignal ? 0 : received;
  }
}

void TerminationSignals::interrupt() { kill(getpid(), kInterruptSignal); }

}  // namespace kestrova::platform
