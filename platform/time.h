// Calendar and tick time: FileTime, OleDate, the fixed local offset and tick counts.
#ifndef PLATFORM_TIME_H_
#define PLATFORM_TIME_H_

#include <cstdint>
#include <ctime>
#include <optional>

#include "platform/test_seam.h"

namespace platform {

// 100 ns intervals since 1601-01-01 UTC.
using FileTime = int64_t;

// Broken-down time, as the system's SYSTEMTIME holds it.
struct CalendarTime {
  int year = 1601;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int day_of_week = 1;  // 0 = Sunday
};

// Days since 1899-12-30 with a status.
struct OleDate {
  enum class Status { kValid, kInvalid, kNull };
  double value = 0;
  Status status = Status::kValid;
};

FileTime CurrentFileTime();
FileTime FileTimeFromUnix(const timespec& ts);
timespec UnixFromFileTime(FileTime file_time);

// Seconds east of UTC in force now; applied as one fixed offset to every
// conversion so a date written and read back stays the same across a DST change.
int64_t LocalOffsetSeconds();
FileTime UtcToLocal(FileTime utc);
FileTime LocalToUtc(FileTime local);

// Calendar fields of a FileTime (no time zone applied), and back.
// The conversion back fails (false) for fields out of range.
CalendarTime CalendarFromFileTime(FileTime file_time);
bool FileTimeFromCalendar(const CalendarTime& calendar, FileTime* file_time);

// The offset fixed for the process: LocalOffsetSeconds taken once by
// FixLocalOffset (when the log opens and when the engine starts), at first use
// when never taken. Reading it makes no system call.
void FixLocalOffset();
int64_t FixedLocalOffsetSeconds();

// The current local time as calendar fields, with the fixed offset.
CalendarTime LocalCalendarNow();

// OleDate from and to calendar fields; out-of-range input gives false.
bool OleDateFromCalendar(const CalendarTime& calendar, OleDate* date);
bool CalendarFromOleDate(const OleDate& date, CalendarTime* calendar);

// Test seam: while it lives, CurrentFileTime returns `now`.
class ScopedCurrentTime : ScopedTestSeam<std::optional<FileTime>> {
 public:
  explicit ScopedCurrentTime(FileTime now);
};

// Nanoseconds since 1970-01-01 UTC, the scale folder stamps are compared on.
int64_t UnixNanoseconds(const timespec& ts);
// The real-time clock as UnixNanoseconds; ScopedCurrentTime does not move it.
int64_t RealTimeNanoseconds();

// Milliseconds since boot (CLOCK_BOOTTIME) as a wrapping 32-bit value.
uint32_t SystemTickCount();
// Milliseconds since an arbitrary fixed start (CLOCK_MONOTONIC).
uint64_t MonotonicMilliseconds();

}  // namespace platform

#endif  // PLATFORM_TIME_H_
