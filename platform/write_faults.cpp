// The write-fault seam: the predicate of the living scope, if any.
#include "platform/write_faults.h"

#include <errno.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// Keeps the predicate of the living scope and turns its yes for a path into ENOSPC. The flag lets
// a write skip the mutex while no scope lives; the mutex guards the pointer.
std::atomic<bool> g_active{false};
std::mutex g_lock;
std::shared_ptr<std::function<bool(const std::string&)>> g_fails;

}  // namespace

ScopedWriteFaults::ScopedWriteFaults(std::function<bool(const std::string& path)> fails) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_fails = std::make_shared<std::function<bool(const std::string&)>>(std::move(fails));
  g_active = true;
}

ScopedWriteFaults::~ScopedWriteFaults() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_active = false;
  g_fails.reset();
}

int InjectedWriteError(const std::string& path) {
  if (!g_active.load(std::memory_order_acquire)) return 0;
  std::shared_ptr<std::function<bool(const std::string&)>> fails;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // The copy keeps the predicate alive after unlocking, so several threads can run it at once,
    // even as the scope ends. It is null if the scope ended after the flag was read.
    fails = g_fails;
  }
  return fails && (*fails)(path) ? ENOSPC : 0;
}

}  // namespace platform
