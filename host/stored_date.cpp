// Stored FILETIME values to whole-second dates and back.
#include "host/stored_date.h"

namespace {

// The end of 9999-12-31, the last day a date can hold; the bound also keeps
// the local offset from overflowing.
constexpr int64_t kLastStoredTime = 2'650'467'743'999'999'999;

platform::OleDate Invalid() {
  platform::OleDate date;
  date.status = platform::OleDate::Status::kInvalid;
  return date;
}

bool InRange(int64_t stored) { return stored >= 0 && stored <= kLastStoredTime; }

bool FileTimeOfDate(const platform::OleDate& date, platform::FileTime* file_time) {
  platform::CalendarTime calendar;
  return platform::CalendarFromOleDate(date, &calendar) &&
         platform::FileTimeFromCalendar(calendar, file_time);
}

}  // namespace

platform::OleDate DateFromStoredTime(int64_t stored) {
  if (!InRange(stored)) return Invalid();
  platform::CalendarTime calendar = platform::CalendarFromFileTime(stored);
  calendar.millisecond = 0;
  platform::OleDate date;
  platform::CalendarTime back;
  // Valid only when the date gives back the same second.
  if (!platform::OleDateFromCalendar(calendar, &date) ||
      !platform::CalendarFromOleDate(date, &back) || back.year != calendar.year ||
      back.month != calendar.month || back.day != calendar.day || back.hour != calendar.hour ||
      back.minute != calendar.minute || back.second != calendar.second) {
    return Invalid();
  }
  return date;
}

int64_t StoredTimeFromDate(const platform::OleDate& date) {
  platform::FileTime stored = 0;
  return FileTimeOfDate(date, &stored) ? stored : 0;
}

platform::OleDate LocalDateFromStoredUtc(int64_t stored) {
  if (!InRange(stored)) return Invalid();
  return DateFromStoredTime(platform::UtcToLocal(stored));
}

int64_t StoredUtcFromLocalDate(const platform::OleDate& date) {
  platform::FileTime local = 0;
  if (!FileTimeOfDate(date, &local)) return 0;
  int64_t utc = platform::LocalToUtc(local);
  return InRange(utc) ? utc : 0;
}
