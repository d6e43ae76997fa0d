// Time-ordered sync ids.
#include "host/sync_action.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/time.h"

namespace {

// A FILETIME tick is 100 ns.
constexpr int64_t kTicksPerMillisecond = 10'000;
// How far ahead of the clock a kept id may lie.
constexpr int64_t kMostMillisecondsAhead = int64_t{366} * 24 * 60 * 60 * 1000;

// The last id as milliseconds since 1601, shared by all threads. Relaxed order is enough, because
// the count guards no other data.
std::atomic<int64_t> g_last_timestamp{0};

// Raises the last id handed out to `milliseconds`; a later one stays.
void RaiseLastTimestamp(int64_t milliseconds) {
  // A failed exchange reloads `last`, so the loop also ends when another thread has stored an
  // equal or later value.
  int64_t last = g_last_timestamp.load(std::memory_order_relaxed);
  while (last < milliseconds &&
         !g_last_timestamp.compare_exchange_weak(last, milliseconds, std::memory_order_relaxed)) {
  }
}

// The number written in id[at, at + digits).
int Digits(std::string_view id, size_t at, size_t digits) {
  int value = 0;
  for (char c : id.substr(at, digits)) value = value * 10 + (c - '0');
  return value;
}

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
    // With the clock and the last id both at 1000 this gives 1001, and the next call in that
    // millisecond 1002. A failed exchange reloads `last`, so two threads cannot take the same
    // number.
    next = std::max(now, last + 1);
  } while (!g_last_timestamp.compare_exchange_weak(last, next, std::memory_order_relaxed));
  return FormatTimestampMilliseconds(next);
}

std::optional<int64_t> TimestampMilliseconds(std::string_view id) {
  // 4 digits of year, five fields of 2 and 4 of milliseconds make 18. Digits relies on this check,
  // as it subtracts '0' without looking.
  if (id.size() != 18 || id.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  platform::CalendarTime time;
  time.year = Digits(id, 0, 4);
  time.month = Digits(id, 4, 2);
  time.day = Digits(id, 6, 2);
  time.hour = Digits(id, 8, 2);
  time.minute = Digits(id, 10, 2);
  time.second = Digits(id, 12, 2);
  time.millisecond = Digits(id, 14, 4);
  platform::FileTime file_time = 0;
  if (!platform::FileTimeFromCalendar(time, &file_time)) return std::nullopt;
  int64_t milliseconds = file_time / kTicksPerMillisecond;
  // Fields out of their ranges name no time of their own.
  if (FormatTimestampMilliseconds(milliseconds) != id) return std::nullopt;
  return milliseconds;
}

std::string LatestKeptTimestamp() {
  return FormatTimestampMilliseconds(platform::CurrentFileTime() / kTicksPerMillisecond +
                                     kMostMillisecondsAhead);
}

void KeepTimestampsAfter(std::string_view id) {
  std::optional<int64_t> milliseconds = TimestampMilliseconds(id);
  int64_t now = platform::CurrentFileTime() / kTicksPerMillisecond;
  // Tested before raising, since the count does not go back: one far-future id would pull every
  // later id along with it.
  if (milliseconds && *milliseconds <= now + kMostMillisecondsAhead) {
    RaiseLastTimestamp(*milliseconds);
  }
}

// The exchange reads and clears in one step, so an id handed out by another thread in between is
// not lost.
ScopedTimestampRestart::ScopedTimestampRestart()
    : handed_out_before_(g_last_timestamp.exchange(0, std::memory_order_relaxed)) {}

// Raises rather than stores, so ids handed out within the scope that are later than the saved one
// still count.
ScopedTimestampRestart::~ScopedTimestampRestart() { RaiseLastTimestamp(handed_out_before_); }
