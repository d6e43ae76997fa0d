// WriteStallWatch: tells from the messages a connection has queued for
// writing when the bus has taken none of them for a while, and when it takes
// them again.
#ifndef PLATFORM_DBUS_WRITE_STALL_H_
#define PLATFORM_DBUS_WRITE_STALL_H_

#include <chrono>
#include <cstdint>

namespace platform::bus {

// Fed the number of queued messages now and then: fewer than at the
// observation before (or none) is progress, and messages that stay queued
// without progress for `patience` are a stall. Each change is told once.
class WriteStallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Change { kNone, kStalled, kRecovered };

  explicit WriteStallWatch(Clock::duration patience) : patience_(patience) {}

  Change Observe(uint64_t queued, Clock::time_point now);
  bool stalled() const { return stalled_; }

 private:
  const Clock::duration patience_;
  uint64_t last_queued_ = 0;
  Clock::time_point progress_;  // when the queue last shrank or began
  bool stalled_ = false;
};

}  // namespace platform::bus

#endif  // PLATFORM_DBUS_WRITE_STALL_H_
