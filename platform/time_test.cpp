/*
 * Checks the time conversions against known dates and the clock seam against the real clock. The
 * TZ variable and the fixed offset are process-wide, so a test that depends on them sets both
 * itself and ends on UTC. Clock readings are compared only by order or with zero, as their values
 * differ from run to run.
 */
#include "platform/time.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform {
namespace {

TEST(TimeTest, FileTimeAndUnixAgree) {
  timespec epoch{0, 0};
  EXPECT_EQ(FileTimeFromUnix(epoch), 116444736000000000LL);
  // 12,345,678 ticks of 100 ns are 1.2345678 s, hence 1 second and 234,567,800 ns.
  timespec back = UnixFromFileTime(116444736000000000LL + 12345678);
  EXPECT_EQ(back.tv_sec, 1);
  EXPECT_EQ(back.tv_nsec, 234567800);
}

TEST(TimeTest, CalendarFieldsRoundTrip) {
  // The weekday 0 is wrong on purpose of no check: the conversion ignores it, and the way back
  // works out 4.
  CalendarTime c{2024, 2, 29, 23, 59, 58, 999, 0};
  FileTime ft;
  ASSERT_TRUE(FileTimeFromCalendar(c, &ft));
  CalendarTime back = CalendarFromFileTime(ft);
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.month, 2);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(back.hour, 23);
  EXPECT_EQ(back.millisecond, 999);
  EXPECT_EQ(back.day_of_week, 4);  // a Thursday
  // 2023 is no leap year, so 29 February is refused.
  EXPECT_FALSE(FileTimeFromCalendar({2023, 2, 29}, &ft));
  EXPECT_FALSE(FileTimeFromCalendar({2023, 13, 1}, &ft));
}

TEST(TimeTest, OleDateKnownValues) {
  struct Case {
    CalendarTime calendar;
    double value;
  } cases[] = {
      {{1899, 12, 30}, 0.0},
      {{1900, 1, 1, 12}, 2.5},
      {{1899, 12, 29, 6}, -1.25},
      {{2000, 1, 1}, 36526.0},
  };
  for (const Case& c : cases) {
    OleDate date;
    ASSERT_TRUE(OleDateFromCalendar(c.calendar, &date));
    // Holds on both sides of the epoch: noon on 1900-01-01 is 2.5, and 06:00 on the day before the
    // epoch is -1.25.
    EXPECT_DOUBLE_EQ(date.value, c.value);
    CalendarTime back;
    ASSERT_TRUE(CalendarFromOleDate(date, &back));
    EXPECT_EQ(back.year, c.calendar.year);
    EXPECT_EQ(back.day, c.calendar.day);
    EXPECT_EQ(back.hour, c.calendar.hour);
  }
  CalendarTime ignored;
  EXPECT_FALSE(CalendarFromOleDate({0, OleDate::Status::kNull}, &ignored));
  // A valid status is not enough; 1e9 days lies beyond the year 9999.
  EXPECT_FALSE(CalendarFromOleDate({1e9, OleDate::Status::kValid}, &ignored));
}

TEST(TimeTest, LocalOffsetFollowsTz) {
  setenv("TZ", "UTC-2", 1);  // POSIX sign: two hours east
  EXPECT_EQ(LocalOffsetSeconds(), 7200);
  EXPECT_EQ(UtcToLocal(0), 7200LL * 10'000'000);
  EXPECT_EQ(LocalToUtc(UtcToLocal(42)), 42);
  setenv("TZ", "UTC", 1);
  EXPECT_EQ(LocalOffsetSeconds(), 0);
}

// Each scope puts back the time it replaced, also a fixed one.
TEST(TimeTest, FixedTimesNestAndEachPutsBackTheOneBefore) {
  {
    ScopedCurrentTime outer(1000);
    {
      ScopedCurrentTime inner(2000);
      EXPECT_EQ(CurrentFileTime(), 2000);
    }
    EXPECT_EQ(CurrentFileTime(), 1000);
  }
  EXPECT_GT(CurrentFileTime(), 1000);  // the clock again
}

TEST(TimeTest, FixedOffsetStaysUntilFixedAgain) {
  setenv("TZ", "UTC-2", 1);
  FixLocalOffset();
  setenv("TZ", "UTC", 1);
  // TZ already says UTC, yet the offset taken under UTC-2 still counts.
  EXPECT_EQ(FixedLocalOffsetSeconds(), 7200);
  {
    // File time 0 plus the fixed 7200 seconds gives hour 2.
    ScopedCurrentTime epoch(0);
    EXPECT_EQ(LocalCalendarNow().hour, 2);  // 1601-01-01 02:00 local
  }
  EXPECT_NE(CurrentFileTime(), 0);
  // Takes the offset anew under UTC, so no two-hour offset is left for later tests.
  FixLocalOffset();
  EXPECT_EQ(FixedLocalOffsetSeconds(), 0);
}

TEST(TimeTest, TickCountsAdvance) {
  uint64_t first = MonotonicMilliseconds();
  // Greater or equal, since both readings may fall in the same millisecond.
  EXPECT_GE(MonotonicMilliseconds(), first);
  EXPECT_GT(SystemTickCount(), 0u);
}

}  // namespace
}  // namespace platform
