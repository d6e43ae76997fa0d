// When the bus stops taking a connection's messages, and when it takes them again.
#include "platform/dbus/write_stall.h"

namespace platform::bus {

WriteStallWatch::Change WriteStallWatch::Observe(uint64_t queued, Clock::time_point now) {
  // A queue that was empty starts the wait now.
  bool moved = queued == 0 || last_queued_ == 0 || queued < last_queued_;
  last_queued_ = queued;
  if (moved) {
    progress_ = now;
    if (!stalled_) return Change::kNone;
    stalled_ = false;
    return Change::kRecovered;
  }
  if (stalled_ || now - progress_ < patience_) return Change::kNone;
  stalled_ = true;
  return Change::kStalled;
}

}  // namespace platform::bus
