// FileTime, OleDate and tick conversions on the POSIX clocks.
#include "platform/time.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace platform {

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86'400;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochSeconds = 11'644'473'600;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the year's end.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March, which is 0; 1 January gives (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 the sum is 4 * 146097 + 135080 = 719468, which gives 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same eras and years that start in March.
void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days gathered so far in the era, so that dividing by 365 gives the year,
  // 0..399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March: 0 is March, and 10 and 11 are January and February of the next
  // calendar year.
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2));
}

bool DaysInMonthValid(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked first because it indexes kDays below.
  if (month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int limit = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= limit;
}

// Second 60 is refused, so leap seconds have no form here; day_of_week is not looked at.
bool FieldsValid(const CalendarTime& c) {
  return DaysInMonthValid(c.year, c.month, c.day) && c.hour >= 0 && c.hour < 24 &&
         c.minute >= 0 && c.minute < 60 && c.second >= 0 && c.second < 60 &&
         c.millisecond >= 0 && c.millisecond < 1000;
}

// Days from 1970-01-01 to 1899-12-30 (the OleDate epoch).
const int64_t kOleEpochDays = DaysFromCivil(1899, 12, 30);
// This is -134774, the same distance as kUnixEpochSeconds: 134774 * 86400 = 11644473600.
const int64_t kFileTimeEpochDays = DaysFromCivil(1601, 1, 1);

// Says whether g_fixed_offset holds a value. It is stored after the offset, so a reader that sees
// true also sees the offset.
std::atomic<bool> g_offset_fixed{false};
std::atomic<int64_t> g_fixed_offset{0};

std::atomic<bool> g_time_set_for_testing{false};
std::atomic<FileTime> g_time_for_testing{0};

}  // namespace

FileTime CurrentFileTime() {
  // The acquire pairs with the release store in ScopedCurrentTime, so the time read next is the
  // one set with the flag.
  if (g_time_set_for_testing.load(std::memory_order_acquire)) {
    return g_time_for_testing.load(std::memory_order_relaxed);
  }
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FileTimeFromUnix(ts);
}

FileTime FileTimeFromUnix(const timespec& ts) {
  // Digits below 100 ns are dropped.
  return (static_cast<int64_t>(ts.tv_sec) + kUnixEpochSeconds) * kTicksPerSecond + ts.tv_nsec / 100;
}

timespec UnixFromFileTime(FileTime file_time) {
  int64_t seconds = file_time / kTicksPerSecond;
  int64_t rest = file_time % kTicksPerSecond;
  // tv_nsec must not be negative, so a second is borrowed: a file time of -1 becomes second -1 and
  // 9,999,999 ticks.
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds - kUnixEpochSeconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

int64_t LocalOffsetSeconds() {
  // glibc serialises tzset with a lock of its own that ThreadSanitizer cannot
  // see; one lock here makes concurrent callers visibly ordered.
  static std::mutex zone_lock;
  std::lock_guard<std::mutex> hold(zone_lock);
  // localtime_r need not read TZ again by itself; this call picks up a changed zone.
  tzset();
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}

FileTime UtcToLocal(FileTime utc) { return utc + LocalOffsetSeconds() * kTicksPerSecond; }
FileTime LocalToUtc(FileTime local) { return local - LocalOffsetSeconds() * kTicksPerSecond; }

CalendarTime CalendarFromFileTime(FileTime file_time) {
  int64_t days = file_time / kTicksPerDay;
  int64_t rest = file_time % kTicksPerDay;
  // Borrows a day for times before 1601, so -1 falls in the last millisecond of 1600-12-31.
  if (rest < 0) {
    rest += kTicksPerDay;
    --days;
  }
  CalendarTime c;
  int64_t unix_days = days + kFileTimeEpochDays;
  CivilFromDays(unix_days, &c.year, &c.month, &c.day);
  // The remainder lies in -6..6, and 11 is Thursday's 4 plus 7 to keep the sum positive: day -1
  // gives 10 % 7 = 3, a Wednesday.
  c.day_of_week = static_cast<int>(((unix_days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  int64_t ms = rest / 10'000;
  c.millisecond = static_cast<int>(ms % 1000);
  c.second = static_cast<int>(ms / 1000 % 60);
  c.minute = static_cast<int>(ms / 60'000 % 60);
  c.hour = static_cast<int>(ms / 3'600'000);
  return c;
}

bool FileTimeFromCalendar(const CalendarTime& c, FileTime* file_time) {
  // 30827 is the last full year whose ticks fit in a signed 64-bit value. On failure *file_time is
  // left as it was.
  if (!FieldsValid(c) || c.year < 1601 || c.year > 30827) return false;
  int64_t days = DaysFromCivil(c.year, c.month, c.day) - kFileTimeEpochDays;
  int64_t ms = ((static_cast<int64_t>(c.hour) * 60 + c.minute) * 60 + c.second) * 1000 + c.millisecond;
  *file_time = days * kTicksPerDay + ms * 10'000;
  return true;
}

// Calling it again replaces the offset with the one then in force.
void FixLocalOffset() {
  g_fixed_offset.store(LocalOffsetSeconds(), std::memory_order_relaxed);
  g_offset_fixed.store(true, std::memory_order_release);
}

int64_t FixedLocalOffsetSeconds() {
  // Threads that get here together may each take the offset; both stores are atomic, so no reader
  // sees a torn value.
  if (!g_offset_fixed.load(std::memory_order_acquire)) FixLocalOffset();
  return g_fixed_offset.load(std::memory_order_relaxed);
}

CalendarTime LocalCalendarNow() {
  return CalendarFromFileTime(CurrentFileTime() + FixedLocalOffsetSeconds() * kTicksPerSecond);
}

ScopedCurrentTime::ScopedCurrentTime(FileTime now)
    : ScopedTestSeam(
          [](std::optional<FileTime> in_place) {
            std::optional<FileTime> previous;
            // Stays empty when no time was fixed; setting an empty value turns the flag off and
            // brings the clock back.
            if (g_time_set_for_testing.load(std::memory_order_acquire)) previous = g_time_for_testing.load();
            // The time goes in before the flag, or a reader could see the flag with the old time.
            g_time_for_testing.store(in_place.value_or(0), std::memory_order_relaxed);
            g_time_set_for_testing.store(in_place.has_value(), std::memory_order_release);
            return previous;
          },
          now) {}

bool OleDateFromCalendar(const CalendarTime& c, OleDate* date) {
  if (!FieldsValid(c) || c.year < 100 || c.year > 9999) return false;
  int64_t days = DaysFromCivil(c.year, c.month, c.day) - kOleEpochDays;
  // The time of day as a part of a day: 06:00 is 0.25.
  double fraction = ((c.hour * 60.0 + c.minute) * 60.0 + c.second + c.millisecond / 1000.0) / 86400.0;
  // Before the epoch the time of day still counts forward: -1.25 is 1899-12-29 06:00.
  date->value = days >= 0 ? days + fraction : days - fraction;
  date->status = OleDate::Status::kValid;
  return true;
}

bool CalendarFromOleDate(const OleDate& date, CalendarTime* calendar) {
  // NaN would pass both range comparisons below, and converting it to an integer is undefined.
  if (date.status != OleDate::Status::kValid || !std::isfinite(date.value)) return false;
  // 100-01-01 and 9999-12-31 23:59:59.999 bound the representable dates.
  if (date.value < -657434.0 || date.value >= 2958466.0) return false;
  // Truncation matches the signed form: -1.25 splits into day -1 and 0.25, which is 1899-12-29
  // 06:00.
  double whole = std::trunc(date.value);
  double fraction = std::fabs(date.value - whole);
  // Rounds to the nearest millisecond, since a double seldom holds the fraction exactly.
  int64_t ms = std::llround(fraction * 86'400'000.0);
  int64_t days = static_cast<int64_t>(whole);
  if (ms >= 86'400'000) {  // rounded up to the next calendar day
    ms -= 86'400'000;
    days += 1;
  }
  CalendarTime c;
  int64_t unix_days = days + kOleEpochDays;
  CivilFromDays(unix_days, &c.year, &c.month, &c.day);
  c.day_of_week = static_cast<int>(((unix_days % 7) + 11) % 7);
  c.millisecond = static_cast<int>(ms % 1000);
  c.second = static_cast<int>(ms / 1000 % 60);
  c.minute = static_cast<int>(ms / 60'000 % 60);
  c.hour = static_cast<int>(ms / 3'600'000);
  *calendar = c;
  return true;
}

int64_t UnixNanoseconds(const timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t RealTimeNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return UnixNanoseconds(ts);
}

// Wraps to 0 after 2^32 ms, about 49.7 days, so intervals need unsigned subtraction rather than a
// comparison of two counts.
uint32_t SystemTickCount() {
  timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000);
}

// Unlike CLOCK_BOOTTIME, this clock stands still on Linux while the system is suspended.
uint64_t MonotonicMilliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace platform
