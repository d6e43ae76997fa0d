/*
 * Checks the conversions between stored FILETIME counts and OLE dates at the edges of their
 * ranges. Expected counts are built from calendar fields, independently of the functions under
 * test. Going through a date must keep whole seconds, drop milliseconds, and turn unusable input
 * into an invalid date or 0. The local-time test changes the process's TZ variable and puts it
 * back at the end.
 */
#include "host/stored_date.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>

namespace {

using platform::OleDate;

int64_t Stored(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  platform::FileTime file_time = 0;
  EXPECT_TRUE(platform::FileTimeFromCalendar({year, month, day, hour, minute, second, ms},
                                             &file_time));
  return file_time;
}

TEST(StoredDateTest, WholeSecondsSurviveEveryRoundTrip) {
  const int64_t values[] = {
      0,
      Stored(1601, 1, 1, 0, 0, 1),
      Stored(1899, 12, 30, 0, 0, 0),
      Stored(1899, 12, 29, 6, 0, 0),
      Stored(2026, 12, 16, 14, 5, 9),
      Stored(9999, 12, 31, 23, 59, 59),
  };
  for (int64_t value : values) {
    OleDate date = DateFromStoredTime(value);
    EXPECT_EQ(date.status, OleDate::Status::kValid) << value;
    int64_t again = value;
    // Three rounds, so that a rounding error that grows with each conversion would show.
    for (int round = 0; round < 3; ++round) again = StoredTimeFromDate(DateFromStoredTime(again));
    EXPECT_EQ(again, value);
  }
  EXPECT_EQ(DateFromStoredTime(Stored(1899, 12, 30, 0, 0, 0)).value, 0.0);
  // Before the zero day the fraction still counts forward from midnight: 06:00 on the day before
  // is -1 with .25 appended, not -0.75.
  EXPECT_EQ(DateFromStoredTime(Stored(1899, 12, 29, 6, 0, 0)).value, -1.25);
  // Milliseconds are dropped.
  EXPECT_EQ(StoredTimeFromDate(DateFromStoredTime(Stored(2026, 1, 2, 3, 4, 5, 999))),
            Stored(2026, 1, 2, 3, 4, 5));
}

TEST(StoredDateTest, ValuesNoDateCanHoldAreInvalidAndWriteAsZero) {
  // The last value is one second, 10,000,000 ticks of 100 ns, past the last second a date can
  // hold.
  for (int64_t value : {int64_t{-1}, INT64_MIN, INT64_MAX, Stored(9999, 12, 31, 23, 59, 59) +
                                                               int64_t{10'000'000}}) {
    EXPECT_EQ(DateFromStoredTime(value).status, OleDate::Status::kInvalid) << value;
    EXPECT_EQ(LocalDateFromStoredUtc(value).status, OleDate::Status::kInvalid) << value;
  }
  // The number alone would be a usable date, so only the status can cause the 0.
  OleDate invalid{45000.5, OleDate::Status::kInvalid};
  EXPECT_EQ(StoredTimeFromDate(invalid), 0);
  EXPECT_EQ(StoredUtcFromLocalDate(invalid), 0);
  EXPECT_EQ(StoredTimeFromDate({1e300, OleDate::Status::kValid}), 0);
}

TEST(StoredDateTest, LocalDatesAreStoredAsUtc) {
  const char* saved = getenv("TZ");
  // Copied before setenv, which may overwrite the text getenv pointed to; `saved` is later only
  // tested for null.
  std::string previous = saved ? saved : "";
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  int64_t utc = Stored(2026, 6, 1, 10, 0, 0);
  OleDate local = LocalDateFromStoredUtc(utc);
  EXPECT_EQ(local.status, OleDate::Status::kValid);
  EXPECT_EQ(StoredTimeFromDate(local), Stored(2026, 6, 1, 12, 0, 0));
  EXPECT_EQ(StoredUtcFromLocalDate(local), utc);
  // Before 1601 in UTC: no stored value can hold it.
  EXPECT_EQ(StoredUtcFromLocalDate(DateFromStoredTime(Stored(1601, 1, 1, 1, 0, 0))), 0);
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

}  // namespace
