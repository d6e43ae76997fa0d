// Tests of the event object: its empty state, filling and the index rules.
#include "host/event_notification.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "platform/time.h"

namespace {

using platform::ComPtr;
using platform::CreateObject;

// The variables start with values other than the expected ones, so a getter that returns S_OK
// without writing is caught.
TEST(EventNotificationTest, ANewObjectIsInvalidAndZero) {
  ComPtr<CEventNotification> event;
  ASSERT_EQ(CreateObject(&event), S_OK);
  VARIANT_BOOL valid = VARIANT_TRUE;
  std::string id = "x";
  DATE date = 1;
  EventNotificationType type = ENT_Failure;
  EventNotificationId event_id = ENID_Shutdown;
  EventSourceType source = EST_User;
  std::string text = "x";
  int64_t number = 1;
  EXPECT_EQ(event->get_IsValid(&valid), S_OK);
  EXPECT_EQ(event->get_Id(&id), S_OK);
  EXPECT_EQ(event->get_Date(&date), S_OK);
  EXPECT_EQ(event->get_Type(&type), S_OK);
  EXPECT_EQ(event->get_EventId(&event_id), S_OK);
  EXPECT_EQ(event->get_Source(&source), S_OK);
  // Index 2 is the last string and index 1 the last integer; an index beyond them would leave the
  // output unchanged and fail the checks below.
  EXPECT_EQ(event->GetStringAtIndex(2, &text), S_OK);
  EXPECT_EQ(event->GetIntegerAtIndex(1, &number), S_OK);
  EXPECT_EQ(valid, VARIANT_FALSE);
  EXPECT_EQ(id, "");
  EXPECT_EQ(date, 0.0);
  EXPECT_EQ(type, ENT_None);
  EXPECT_EQ(event_id, ENID_Startup);
  EXPECT_EQ(source, EST_None);
  EXPECT_EQ(text, "");
  EXPECT_EQ(number, 0);
}

// Fixes the local time zone, because Fill turns the stored UTC time into a local date and the
// expected values would otherwise depend on the machine.
class FilledEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC-2", 1);  // POSIX sign: two hours east
    // Makes the C library take up the changed TZ; TearDown does the same after removing it, so
    // that later tests in the process do not inherit the zone.
    tzset();
    ASSERT_EQ(CreateObject(&event_), S_OK);
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  ComPtr<CEventNotification> event_;
};

TEST_F(FilledEventTest, FillingCopiesTheRowAndDatesItInLocalTimeToTheSecond) {
  // Late enough in the day that two hours east crosses midnight: 22:34:56 on the 16th becomes
  // 00:34:56 on the 17th. A missing or reversed shift therefore changes the day or the hour.
  platform::CalendarTime utc{.year = 2026, .month = 12, .day = 16, .hour = 22,
                             .minute = 34, .second = 56, .millisecond = 789};
  platform::FileTime entry;
  ASSERT_TRUE(platform::FileTimeFromCalendar(utc, &entry));
  HistoryEvent row;
  row.Guid = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  // Fill does not copy this field.
  row.ExtraLogId = "not reported";
  row.EntryTime = static_cast<uint64_t>(entry);
  row.Type = ENT_Warning;
  row.EventId = ENID_FileUploaded;
  row.Source = EST_User;
  row.StrFlag1 = "one";
  row.StrFlag2 = "two";
  row.StrFlag3 = "three";
  row.IntFlag1 = -1;
  // Beyond 32 bits on purpose: the integers keep their full width, while type, event id and source
  // are narrowed.
  row.IntFlag2 = int64_t{1} << 50;
  event_->Fill(row);

  VARIANT_BOOL valid;
  std::string text;
  DATE date;
  EventNotificationType type;
  EventNotificationId event_id;
  EventSourceType source;
  event_->get_IsValid(&valid);
  EXPECT_EQ(valid, VARIANT_TRUE);
  event_->get_Id(&text);
  EXPECT_EQ(text, row.Guid);
  event_->get_Type(&type);
  event_->get_EventId(&event_id);
  event_->get_Source(&source);
  EXPECT_EQ(type, ENT_Warning);
  EXPECT_EQ(event_id, ENID_FileUploaded);
  EXPECT_EQ(source, EST_User);

  // 2026-12-17 00:34:56 local, the milliseconds dropped.
  event_->get_Date(&date);
  platform::CalendarTime local{.year = 2026, .month = 12, .day = 17, .hour = 0,
                               .minute = 34, .second = 56};
  platform::OleDate expected;
  ASSERT_TRUE(platform::OleDateFromCalendar(local, &expected));
  // A date counts days, so the dropped 789 milliseconds would be about 0.000009, far more than the
  // few units in the last place this comparison allows.
  EXPECT_DOUBLE_EQ(date, expected.value);

  const char* strings[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(event_->GetStringAtIndex(i, &text), S_OK);
    EXPECT_EQ(text, strings[i]);
  }
  int64_t number;
  event_->GetIntegerAtIndex(0, &number);
  EXPECT_EQ(number, -1);
  event_->GetIntegerAtIndex(1, &number);
  EXPECT_EQ(number, int64_t{1} << 50);

  // Indexes outside the items leave the output as it was.
  for (int32_t index : {-1, 3, 1 << 30}) {
    text = "untouched";
    number = 42;
    // A bad index still returns S_OK, so only the unchanged output tells the caller that there was
    // no such item.
    EXPECT_EQ(event_->GetStringAtIndex(index, &text), S_OK);
    // There are three strings but two integers, so 3, the first index past the strings, becomes 2,
    // the first past the integers. The values tried here are -1, 2 and 2.
    EXPECT_EQ(event_->GetIntegerAtIndex(index < 3 ? index : 2, &number), S_OK);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(number, 42);
  }

  // Clearing the id invalidates the object and keeps the rest.
  event_->ClearId();
  event_->get_IsValid(&valid);
  EXPECT_EQ(valid, VARIANT_FALSE);
  event_->GetStringAtIndex(0, &text);
  EXPECT_EQ(text, "one");
}

// Stored counts near the ends of 64 bits convert without overflow (the zone
// here is ahead of UTC) to an invalid date, which reads as 0.0.
TEST_F(FilledEventTest, EntryTimesNoDateCanHoldAreInvalid) {
  // Fill casts the count to a signed 64-bit value, so the first two stay at the top of the range,
  // 1 << 63 becomes the lowest value and all ones becomes -1.
  for (uint64_t entry : {uint64_t{INT64_MAX}, uint64_t{INT64_MAX} - 1, uint64_t{1} << 63,
                         ~uint64_t{0}}) {
    HistoryEvent row;
    row.Guid = "id";
    row.EntryTime = entry;
    event_->Fill(row);
    // Starts away from 0.0, so the getter must really have written the invalid date's value.
    DATE date = 1.0;
    event_->get_Date(&date);
    EXPECT_EQ(date, 0.0) << entry;
  }
}

// Ids and types travel as 32-bit values: wider stored values are cut to them.
TEST_F(FilledEventTest, NumbersAreNarrowedTo32Bits) {
  HistoryEvent row;
  row.Guid = "id";
  // The added 1 << 32 lies wholly above the low 32 bits, so narrowing leaves exactly
  // ENID_UserLogout.
  row.EventId = (int64_t{1} << 32) + ENID_UserLogout;
  // Fits in 32 bits and has to keep its sign, even though it is cast on to an enumeration.
  row.Type = -1;
  event_->Fill(row);
  EventNotificationId event_id;
  EventNotificationType type;
  event_->get_EventId(&event_id);
  event_->get_Type(&type);
  EXPECT_EQ(event_id, ENID_UserLogout);
  EXPECT_EQ(static_cast<int32_t>(type), -1);
}

}  // namespace
