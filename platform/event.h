// A waitable event with automatic or manual reset.
#ifndef PLATFORM_EVENT_H_
#define PLATFORM_EVENT_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class Event {
 public:
  enum class Reset { kAutomatic, kManual };

  explicit Event(Reset reset, bool initially_set = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until set; an automatic event is cleared by the wait that sees it.
  void Wait();
  // As Wait, for at most `milliseconds`; false on time-out.
  bool WaitFor(uint32_t milliseconds);

 private:
  const bool manual_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;
};

}  // namespace platform

#endif  // PLATFORM_EVENT_H_
