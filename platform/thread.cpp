// Detached threads on std::thread.
#include "platform/thread.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace platform {
namespace {

std::atomic<bool> g_fail_thread_start{false};

}  // namespace

bool StartDetachedThread(std::function<void()> body) {
  if (g_fail_thread_start.load()) return false;
  try {
    // Detaching at once matters: destroying a std::thread that is still joinable ends the process.
    // So does an exception that leaves `body`, as the catch below covers only the start.
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

ScopedThreadStartFailure::ScopedThreadStartFailure()
    : ScopedTestSeam([](bool fail) { return g_fail_thread_start.exchange(fail); }, true) {}

}  // namespace platform
