// CAutoCsLock: holds a critical section for the enclosing scope.
#ifndef COMMON_AUTO_CS_LOCK_H_
#define COMMON_AUTO_CS_LOCK_H_

#include "platform/critical_section.h"
#include "platform/thread_annotations.h"

// Takes the critical section on construction and releases it on destruction, so every return path
// unlocks. It keeps only a pointer, so the section must outlive the lock object.
class SCOPED_CAPABILITY CAutoCsLock {
 public:
  explicit CAutoCsLock(platform::CriticalSection* section) ACQUIRE(section) : section_(section) { section_->lock(); }
  ~CAutoCsLock() RELEASE() { section_->unlock(); }
  CAutoCsLock(const CAutoCsLock&) = delete;
  CAutoCsLock& operator=(const CAutoCsLock&) = delete;

 private:
  platform::CriticalSection* section_;
};

#endif  // COMMON_AUTO_CS_LOCK_H_
