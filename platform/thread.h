// Threads that run on their own, without a handle kept.
#ifndef PLATFORM_THREAD_H_
#define PLATFORM_THREAD_H_

#include <functional>

#include "platform/test_seam.h"

namespace platform {

// Starts `body` on a new thread; false when the system cannot start one.
bool StartDetachedThread(std::function<void()> body);

// Test seam: while it lives, StartDetachedThread fails.
class ScopedThreadStartFailure : ScopedTestSeam<bool> {
 public:
  ScopedThreadStartFailure();
};

}  // namespace platform

#endif  // PLATFORM_THREAD_H_
