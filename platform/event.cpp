// Event on a mutex and a condition variable.
#include "platform/event.h"

#include <chrono>

namespace platform {

Event::Event(enum Reset reset, bool initially_set)
    : manual_(reset == Reset::kManual), set_(initially_set) {}

void Event::Set() {
  std::lock_guard<std::mutex> hold(mutex_);
  set_ = true;
  if (manual_) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return set_;
}

void Event::Wait() {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [this] { return set_; });
  if (!manual_) set_ = false;
}

bool Event::WaitFor(uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return set_; })) {
    return false;
  }
  if (!manual_) set_ = false;
  return true;
}

}  // namespace platform
