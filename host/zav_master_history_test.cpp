// Tests of the master's history operations and its event mask.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/event_notification.h"
#include "host/zav_master.h"
#include "interfaces/zav_serve_lib_mocks.h"
#include "testing/test_folder.h"

namespace {

using platform::ComPtr;
using platform::CreateObject;
using ::testing::StrictMock;

// Runs the history calls and the event mask against real master and event objects, with the
// database in a test folder. The fixture opens the log before each of its tests; a test then
// records events, reads them into the shared event_ and checks its id and text. The id tells
// whether the last read found something, because the other fields outlive a failed read. The tests
// outside the fixture create their own master, one to see a log that was not opened, the others to
// work on the mask.
class MasterHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateObject(&master_), S_OK);
    ASSERT_EQ(CreateObject(&event_), S_OK);
    ASSERT_TRUE(master_->HistoryLog.Initialize(folder_.path(), "historylog.db").ok());
  }

  void Record(const std::string& text) {
    // ENT_Failure events are kept although the fixture sets no mask bit; the mask test below shows
    // an ENT_Information event being dropped while its bit is clear.
    master_->HistoryLog.AddEventText(ENID_UserLogin, ENT_Failure, EST_User, text);
  }
  std::string Id() {
    std::string id;
    event_->get_Id(&id);
    return id;
  }
  std::string Text() {
    std::string text;
    event_->GetStringAtIndex(0, &text);
    return text;
  }

  // Declared before master_ and so destroyed after it: the folder is still there when the master's
  // reference is released.
  TestFolder folder_;
  ComPtr<CZAVMaster> master_;
  ComPtr<CEventNotification> event_;
};

TEST_F(MasterHistoryTest, ASearchDeliversEveryEventOnceOldestFirst) {
  for (const char* text : {"first", "second", "third"}) Record(text);
  int64_t handle = 0;
  ASSERT_EQ(master_->OpenHistoryEventSearch(&handle), S_OK);
  ASSERT_NE(handle, 0);
  std::vector<std::string> read;
  for (;;) {
    ASSERT_EQ(master_->GetNextHistoryEvent(handle, event_.get()), S_OK);
    // The end of the search also returns S_OK, so only the empty id ends the loop. The check must
    // come before Text(), which would still give "third" and add it twice.
    if (Id().empty()) break;
    read.push_back(Text());
  }
  EXPECT_EQ(read, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(master_->CloseHistoryEventSearch(handle), S_OK);

  // A closed handle reads nothing and leaves the other fields.
  EXPECT_EQ(master_->GetNextHistoryEvent(handle, event_.get()), S_OK);
  EXPECT_EQ(Id(), "");
  EXPECT_EQ(Text(), "third");
  EXPECT_EQ(master_->CloseHistoryEventSearch(handle), S_OK);
}

TEST_F(MasterHistoryTest, LookingUpOneEventByItsId) {
  Record("wanted");
  int64_t handle;
  master_->OpenHistoryEventSearch(&handle);
  master_->GetNextHistoryEvent(handle, event_.get());
  master_->CloseHistoryEventSearch(handle);
  // Copied, because the lookups below overwrite the id in event_.
  const std::string id = Id();

  ASSERT_EQ(master_->GetHistoryEventFromId(id, event_.get()), S_OK);
  EXPECT_EQ(Id(), id);
  EXPECT_EQ(Text(), "wanted");

  // An unknown id invalidates the object but keeps its other fields.
  ASSERT_EQ(master_->GetHistoryEventFromId("not-an-id", event_.get()), S_OK);
  EXPECT_EQ(Id(), "");
  EXPECT_EQ(Text(), "wanted");
}

TEST_F(MasterHistoryTest, ClearingOneEventOrAll) {
  Record("a");
  Record("b");
  int64_t handle;
  master_->OpenHistoryEventSearch(&handle);
  master_->GetNextHistoryEvent(handle, event_.get());
  master_->CloseHistoryEventSearch(handle);

  // Neither an empty nor an unknown id deletes anything, yet both succeed. event_ still holds "a",
  // the oldest event, which the third call deletes.
  EXPECT_EQ(master_->ClearHistoryEventId(""), S_OK);
  EXPECT_EQ(master_->ClearHistoryEventId("unknown"), S_OK);
  EXPECT_EQ(master_->ClearHistoryEventId(Id()), S_OK);
  // Id() is copied into the argument before the call clears it, so the lookup does use the id of
  // "a", and the empty id afterwards shows that the event is gone.
  master_->GetHistoryEventFromId(Id(), event_.get());
  EXPECT_EQ(Id(), "");

  master_->OpenHistoryEventSearch(&handle);
  master_->GetNextHistoryEvent(handle, event_.get());
  EXPECT_EQ(Text(), "b");
  master_->CloseHistoryEventSearch(handle);

  EXPECT_EQ(master_->ClearAllHistoryEvents(), S_OK);
  master_->OpenHistoryEventSearch(&handle);
  master_->GetNextHistoryEvent(handle, event_.get());
  // The id has to be checked here, since the text in event_ is still "b" from the read before.
  EXPECT_EQ(Id(), "");
  master_->CloseHistoryEventSearch(handle);
}

TEST_F(MasterHistoryTest, NewEventAvailableIsTrueOnceAfterAnEvent) {
  VARIANT_BOOL available;
  master_->get_NewHistoryEventAvailable(&available);
  EXPECT_EQ(available, VARIANT_FALSE);
  Record("x");
  master_->get_NewHistoryEventAvailable(&available);
  EXPECT_EQ(available, VARIANT_TRUE);
  master_->get_NewHistoryEventAvailable(&available);
  EXPECT_EQ(available, VARIANT_FALSE);
}

// Objects that are not this server's event objects are never touched.
TEST_F(MasterHistoryTest, OtherObjectsAreLeftAlone) {
  Record("x");
  // A strict mock fails the test on any call without an expectation, and none is set, so even a
  // single call on the foreign object would show.
  ComPtr<StrictMock<MockIEventNotification>> foreign;
  ASSERT_EQ(CreateObject(&foreign), S_OK);
  int64_t handle;
  master_->OpenHistoryEventSearch(&handle);
  EXPECT_EQ(master_->GetNextHistoryEvent(handle, foreign.get()), S_OK);
  EXPECT_EQ(master_->GetNextHistoryEvent(handle, nullptr), S_OK);
  EXPECT_EQ(master_->GetHistoryEventFromId("x", foreign.get()), S_OK);
  EXPECT_EQ(master_->GetHistoryEventFromId("x", nullptr), S_OK);
  // The search did not move: its one event is still there.
  master_->GetNextHistoryEvent(handle, event_.get());
  EXPECT_EQ(Text(), "x");
  master_->CloseHistoryEventSearch(handle);
}

TEST(MasterHistoryClosedTest, BeforeTheDatabaseIsOpenNothingIsFound) {
  ComPtr<CZAVMaster> master;
  ComPtr<CEventNotification> event;
  ASSERT_EQ(CreateObject(&master), S_OK);
  ASSERT_EQ(CreateObject(&event), S_OK);
  // Starts at -1 so that the 0 below must have been written by the call.
  int64_t handle = -1;
  EXPECT_EQ(master->OpenHistoryEventSearch(&handle), S_OK);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(master->GetNextHistoryEvent(handle, event.get()), S_OK);
  EXPECT_EQ(master->ClearAllHistoryEvents(), E_FAIL);  // nothing could be cleared
  VARIANT_BOOL valid;
  event->get_IsValid(&valid);
  EXPECT_EQ(valid, VARIANT_FALSE);
}

TEST(MasterEventMaskTest, TheLowSixBitsOfTheIdSelectTheBit) {
  ComPtr<CZAVMaster> master;
  ASSERT_EQ(CreateObject(&master), S_OK);
  auto enabled = [&](int32_t id) {
    VARIANT_BOOL value;
    master->get_EventNotificationEnabled(static_cast<EventNotificationId>(id), &value);
    return value;
  };
  auto set = [&](int32_t id, VARIANT_BOOL value) {
    EXPECT_EQ(master->put_EventNotificationEnabled(static_cast<EventNotificationId>(id), value),
              S_OK);
  };
  set(5, VARIANT_TRUE);
  EXPECT_EQ(master->EventMask.load(), uint64_t{1} << 5);
  // 69 is 64 + 5, so its low six bits are 5.
  EXPECT_EQ(enabled(69), VARIANT_TRUE);
  // As an unsigned 32-bit number -59 is 4294967237, which is 67108863 * 64 + 5: bit 5 again.
  EXPECT_EQ(enabled(-59), VARIANT_TRUE);
  set(5, VARIANT_FALSE);
  EXPECT_EQ(enabled(5), VARIANT_FALSE);
  set(69, VARIANT_TRUE);
  EXPECT_EQ(enabled(5), VARIANT_TRUE);
  set(69, VARIANT_FALSE);
  EXPECT_EQ(master->EventMask.load(), 0u);

  set(63, VARIANT_TRUE);
  set(0, VARIANT_TRUE);
  // The two ends of the mask; bit 63 is reached only because the shifted one is 64 bits wide.
  EXPECT_EQ(master->EventMask.load(), (uint64_t{1} << 63) | 1);
  set(0, 1);  // only VARIANT_TRUE is true
  EXPECT_EQ(master->EventMask.load(), uint64_t{1} << 63);

  // The mask decides what the history log keeps.
  TestFolder folder;
  ASSERT_TRUE(master->HistoryLog.Initialize(folder.path(), "historylog.db").ok());
  // Only bit 63 is set at this point, so the login event is dropped and raises no flag.
  master->HistoryLog.AddEventText(ENID_UserLogin, ENT_Information, EST_User);
  VARIANT_BOOL available;
  master->get_NewHistoryEventAvailable(&available);
  EXPECT_EQ(available, VARIANT_FALSE);
  set(ENID_UserLogin, VARIANT_TRUE);
  // The same call as before; the mask bit is the only difference, and now the event is kept.
  master->HistoryLog.AddEventText(ENID_UserLogin, ENT_Information, EST_User);
  master->get_NewHistoryEventAvailable(&available);
  EXPECT_EQ(available, VARIANT_TRUE);
}

// Every thread owns one bit and flips it many times; no change is lost.
TEST(MasterEventMaskConcurrentTest, ChangesOfDifferentBitsAllTakeEffect) {
  ComPtr<CZAVMaster> master;
  ASSERT_EQ(CreateObject(&master), S_OK);
  constexpr int kThreads = 16;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      // Bits 0..15 end set, 16..31 end clear (each set on the way).
      EventNotificationId low = static_cast<EventNotificationId>(t);
      // For t = 3 this is 3 + 16 + 64 = 83, and 83 & 63 = 19; the added 64 makes the ids wrap
      // while the bits stay in 16..31.
      EventNotificationId high = static_cast<EventNotificationId>(t + kThreads + 64);
      // The last round is 1999, an odd one, so it sets the low bit and clears the high one.
      for (int round = 0; round < 2000; ++round) {
        master->put_EventNotificationEnabled(low, round % 2 ? VARIANT_TRUE : VARIANT_FALSE);
        master->put_EventNotificationEnabled(high, round % 2 ? VARIANT_FALSE : VARIANT_TRUE);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Read after all joins, so each thread's last change counts: bits 0..15 make 0xFFFF.
  EXPECT_EQ(master->EventMask.load(), 0xFFFFu);
}

}  // namespace
