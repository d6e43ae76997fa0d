// Blocking of the server's signals and the wait for them, on sigwaitinfo.
#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace platform {

namespace {

// The value a SIGTERM the process queues to itself carries when its bus is gone.
constexpr int kBusLostValue = 0x42757321;

sigset_t StopSignalSet() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&signals, signal);
  return signals;
}

}  // namespace

void BlockStopSignals() {
  sigset_t signals = StopSignalSet();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

ServiceSignal WaitForStopSignal() {
  sigset_t signals = StopSignalSet();
  for (;;) {
    siginfo_t info;
    int signal = sigwaitinfo(&signals, &info);
    if (signal == SIGTERM && info.si_code == SI_QUEUE && info.si_pid == getpid() &&
        info.si_value.sival_int == kBusLostValue) {
      return ServiceSignal::kBusLost;
    }
    if (signal == SIGTERM || signal == SIGINT) return ServiceSignal::kStop;
    if (signal > 0) return ServiceSignal::kOther;
    // Interrupted by a signal outside the set: wait again.
  }
}

void SignalBusLost() {
  union sigval value;
  value.sival_int = kBusLostValue;
  sigqueue(getpid(), SIGTERM, value);
}

}  // namespace platform
