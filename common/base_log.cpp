// Line formatting of CBaseLog::Printf.
#include "common/base_log.h"

#include <cstdio>
#include <string>

#include "common/auto_cs_lock.h"
#include "platform/time.h"

namespace {

// Turns a printf-style call into one log line, passed to the derived class's Write in pieces:
// error mark, optional counter, optional time, message, line end. The lock is held across all
// pieces, so lines from different threads do not mix. Write may take the same lock again, so it
// must be re-entrant.
constexpr size_t kMessageBuffer = 16384;

}  // namespace

bool CBaseLog::Printf(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool written = VPrintf(level, format, args);
  va_end(args);
  return written;
}

bool CBaseLog::VPrintf(uint32_t level, const char* format, va_list args) {
  // Below the threshold nothing is formatted or locked.
  if (level < GetLevel() || !IsOpen()) return false;

  CAutoCsLock hold(&lock_);
  Write(level == LOG_ERROR ? "*" : " ");
  char field[32];
  if (line_counter_on_) {
    // Incremented before printing, so the first line after a reset is number 1, padded to ten
    // columns.
    snprintf(field, sizeof(field), "[% 10d] ", static_cast<int>(++line_counter_));
    Write(field);
  }
  if (timestamps_) {
    platform::CalendarTime now = platform::LocalCalendarNow();
    snprintf(field, sizeof(field), "%02d:%02d:%02d:%03u", now.hour, now.minute, now.second,
             platform::SystemTickCount() % 1000);
    Write(field);
    Write(" : ");
  }

  char buffer[kMessageBuffer];
  va_list measure;
  // The first pass uses up a copy, because a long message needs args again for the second pass.
  va_copy(measure, args);
  int length = vsnprintf(buffer, sizeof(buffer), format, measure);
  va_end(measure);
  if (length < 0) return false;
  bool message_written;
  // vsnprintf returns the length without the terminator: 16383 characters still fit, 16384 do not.
  if (static_cast<size_t>(length) < sizeof(buffer)) {
    message_written = Write(std::string_view(buffer, static_cast<size_t>(length)));
  } else {
    // Longer than the buffer: written whole rather than cut.
    std::string whole(static_cast<size_t>(length), '\0');
    vsnprintf(whole.data(), whole.size() + 1, format, args);
    message_written = Write(whole);
  }
  if (!message_written) return false;
  return Write("\r\n");
}

bool CBaseLog::ResetLineCounter() {
  CAutoCsLock hold(&lock_);
  line_counter_ = 0;
  return true;
}
