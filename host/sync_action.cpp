// Time-ordered sync ids.
#include "host/sync_action.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/time.h"

namespace {

constexpr int64_t kTicksPerMillisecond = 10'000;

std::atomic<int64_t> g_last_timestamp{0};

}  // namespace

std::string FormatTimestampMilliseconds(int64_t milliseconds) {
  platform::CalendarTime time = platform::CalendarFromFileTime(milliseconds * kTicksPerMillisecond);
  char text[40];
  snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%04d", time.year, time.month, time.day,
           time.hour, time.minute, time.second, time.millisecond);
  return text;
}

std::string FormatUtcTimestamp() {
  int64_t now = platform::CurrentFileTime() / kTicksPerMillisecond;
  int64_t last = g_last_timestamp.load(std::memory_order_relaxed);
  int64_t next;
  do {
    next = std::max(now, last + 1);
  } while (!g_last_timestamp.compare_exchange_weak(last, next, std::memory_order_relaxed));
  return FormatTimestampMilliseconds(next);
}
