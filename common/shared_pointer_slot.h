// SharedPointerSlot: a shared pointer that threads copy and replace as one value.
#ifndef COMMON_SHARED_POINTER_SLOT_H_
#define COMMON_SHARED_POINTER_SLOT_H_

#include <memory>
#include <mutex>

// Copies and replacements take a small mutex (libstdc++ 12's atomic
// shared_ptr is opaque to ThreadSanitizer). A reader's copy keeps the object
// alive after the slot has been cleared.
template <class T>
class SharedPointerSlot {
 public:
  std::shared_ptr<T> load() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return pointer_;
  }
  void store(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> hold(mutex_);
    pointer_.swap(value);
    // The former object leaves with `value`, after the mutex is released.
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> pointer_;
};

#endif  // COMMON_SHARED_POINTER_SLOT_H_
