// Threads that run on their own, without a handle kept, and the process they run in.
#ifndef PLATFORM_THREAD_H_
#define PLATFORM_THREAD_H_

#include <functional>

#include "platform/test_seam.h"

namespace platform {

// Starts `body` on a new thread; false when the system cannot start one.
bool StartDetachedThread(std::function<void()> body);

// This process's id. A child made by fork has another, and none of the
// threads but the one that forked.
long CurrentProcessId();

// Test seam: while it lives, StartDetachedThread fails.
class ScopedThreadStartFailure : ScopedTestSeam<bool> {
 public:
  ScopedThreadStartFailure();
};

}  // namespace platform

#endif  // PLATFORM_THREAD_H_
