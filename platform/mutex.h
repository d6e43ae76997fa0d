// Mutex, MutexLock and CondVar: the plain lock, its scope and its condition, known to the thread-safety checks.
#ifndef PLATFORM_MUTEX_H_
#define PLATFORM_MUTEX_H_

#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace platform {

// Not re-entrant (CriticalSection is). A class of its own because the checks
// do not know std::mutex as a lock.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the checks the caller holds it where they cannot see it taken.
  void AssertHeld() ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex for the enclosing scope; Unlock and Lock let it go for a
// stretch that must not hold it (a call out, a long computation).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_->unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mutex_->unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mutex_->lock();
    held_ = true;
  }

 private:
  Mutex* const mutex_;
  bool held_ = true;
};

// A condition of the state its Mutex guards. Wait is called with the mutex
// held, in a loop that tests the condition in the caller, where the checks
// see the lock: while (!ready_) changed_.Wait();
class CondVar {
 public:
  explicit CondVar(Mutex* mutex) : mutex_(mutex) {}
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Lets go of the mutex until woken (or woken spuriously), then holds it again.
  void Wait() {
    std::unique_lock<std::mutex> held(mutex_->mutex_, std::adopt_lock);
    changed_.wait(held);
    held.release();
  }
  void Signal() { changed_.notify_one(); }
  void SignalAll() { changed_.notify_all(); }

 private:
  Mutex* const mutex_;
  std::condition_variable changed_;
};

}  // namespace platform

#endif  // PLATFORM_MUTEX_H_
