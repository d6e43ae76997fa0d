// The re-entrant lock that guards shared state.
#ifndef PLATFORM_CRITICAL_SECTION_H_
#define PLATFORM_CRITICAL_SECTION_H_

#include <mutex>

#include "platform/thread_annotations.h"

namespace platform {

// Owners re-enter their own locks (the log and the list rely on it). A
// class, not an alias, so the thread-safety checks know it as a lock.
class CAPABILITY("mutex") CriticalSection {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace platform

#endif  // PLATFORM_CRITICAL_SECTION_H_
