// The signals that stop the server or are reported as bad service requests.
#ifndef PLATFORM_STOP_SIGNALS_H_
#define PLATFORM_STOP_SIGNALS_H_

namespace platform {

// Blocks SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2 in the calling thread;
// called before any thread starts, so every thread inherits the mask and only
// WaitForStopSignal takes them.
void BlockStopSignals();

enum class ServiceSignal { kStop, kBusLost, kOther };

// Waits for one of the blocked signals: kStop for SIGTERM or SIGINT, kBusLost
// for the SIGTERM that SignalBusLost sends, kOther for the rest.
ServiceSignal WaitForStopSignal();

// Tells WaitForStopSignal, from any thread, that the server lost its bus.
void SignalBusLost();

}  // namespace platform

#endif  // PLATFORM_STOP_SIGNALS_H_
