// Administration writes that fail: each answers the error and leaves what
// callers read, and what a restart loads, as it was.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "common/auto_cs_lock.h"
#include "host/ip_range_list.h"
#include "host/sync_action_queue.h"
#include "host/sync_group.h"
#include "host/user.h"
#include "platform/write_faults.h"
#include "testing/shared_master.h"

namespace {

using platform::ComPtr;

// What a write works on: two users of one group (bob with an action
// queued), the group, a blocked range and two history events.
struct Stored {
  // A plain pointer to the fixture's master, which has to outlive this struct's use.
  CZAVMaster* master = nullptr;
  ComPtr<CUser> alice, bob;
  ComPtr<CSyncGroup> group;
};

struct FailedWrite {
  const char* name;
  // Looked for anywhere in the path, so files that SQLite keeps beside the database under a longer
  // name, such as its journal, fail as well.
  const char* database;  // the file whose writes fail
  // Runs twice in a test, first with the faults and then without, so it must be able to start
  // again after a failure.
  std::function<HRESULT(Stored&)> write;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of FailedWrite;
// otherwise failures print the struct's raw bytes.
void PrintTo(const FailedWrite& write, std::ostream* out) { *out << write.name; }

// Runs each entry of the table at the end against the same stored data. State turns what callers
// can read into text, so a single comparison covers users, queues, groups, ranges and history,
// both in the live master and in one freshly loaded from the same files. A field that State leaves
// out is not checked.
class FailedWriteTest : public SharedMasterTest,
                        public ::testing::WithParamInterface<FailedWrite> {
 protected:
  void SetUp() override {
    SharedMasterTest::SetUp();
    stored_.master = master_;
    // One bit, at the position of ENID_UserLogin, the id of the two events added below. The 64-bit
    // one keeps the shift valid for ids above 31.
    master_->EventMask = uint64_t{1} << ENID_UserLogin;
    for (const char* name : {"alice", "bob"}) {
      ComPtr<CUser> user;
      ASSERT_EQ(platform::CreateObject(&user, master_), S_OK);
      user->put_FriendlyName(name);
      user->put_UserType(UT_Sync);
      user->put_SyncGroupId("team");
      ASSERT_EQ(master_->AddUser(user.get()), S_OK);
      {
        CAutoCsLock fields(&user->Lock);
        // Written straight to the field, so it reaches the database only through the SaveSettings
        // below.
        user->FriendlyPass = "secret";
      }
      ASSERT_EQ(user->SaveSettings(), S_OK);
      (stored_.alice ? stored_.bob : stored_.alice) = user;
    }
    SyncAction action;
    action.SyncId = "1";
    action.FileId = "f";
    // Queued on behalf of alice for her group: she gets no copy, so of the two members only bob is
    // counted.
    ASSERT_EQ(QueueSyncActionForGroup(stored_.alice.get(), &action).value_or(0), 1u);  // bob's

    ASSERT_EQ(platform::CreateObject(&stored_.group, master_), S_OK);
    stored_.group->put_FriendlyName("team");
    ASSERT_EQ(master_->AddSyncGroup(stored_.group.get()), S_OK);
    ASSERT_EQ(master_->AddIPFilteredAddressRange(IPF_BlackList, "10.0.0.1", "10.0.0.9"), S_OK);
    for (const char* text : {"one", "two"}) {
      master_->HistoryLog.AddEventText(ENID_UserLogin, ENT_Information, EST_User, text);
    }
  }

  // A second master on the same files, loaded as at a restart.
  static ComPtr<CZAVMaster> Restarted() {
    ComPtr<CZAVMaster> restarted = Restart();
    // State reads the history too, so the restarted master needs this database open.
    EXPECT_TRUE(restarted->HistoryLog.Initialize(CacheFolder(), "historylog.db").ok());
    return restarted;
  }

  // What callers read of the master's users with their queues (in the order
  // of their ids: a saved user moves to the end of a restart's list), groups,
  // ranges and history.
  static std::string State(CZAVMaster* master) {
    std::ostringstream out;
    {
      CAutoCsLock hold(&master->UsersLock);
      // Sorted by id, which makes the text independent of the list's order.
      std::map<std::string, std::string> users;
      master->Users.ForEach(UserList::Order::kOldestFirst, [&](CUser* user) {
        // Taken while UsersLock is held; code that needs both should keep this order.
        CAutoCsLock fields(&user->Lock);
        std::ostringstream line;
        line << "user " << user->Id << " " << user->FriendlyName << " [" << user->Description
            << "] access=" << user->AccessId << " pass=" << user->FriendlyPass
            << " folder=" << user->StorageFolder << " paused=" << user->ManuallyPaused.load()
            << " limits=" << user->StorageLimit.load() << "," << user->BandwidthLimit.load()
            << "," << user->BandwidthCycle.load() << " group=" << user->SyncGroupId
            << " queued=" << Queued(master, user->Id) << "\n";
        users[user->Id] = line.str();
      });
      for (const auto& [id, line] : users) out << line;
    }
    {
      CAutoCsLock hold(&master->SyncGroupsLock);
      for (CSyncGroup* group : master->SyncGroups.Items()) {
        out << "group " << group->Id << " " << group->FriendlyName << " "
            << group->StorageFolder << "\n";
      }
    }
    {
      CAutoCsLock hold(&master->IPFilterLock);
      for (const IPRangeList* list : {&master->IPWhiteList, &master->IPBlackList}) {
        for (int32_t i = 0; i < list->Count(); ++i) {
          const IPRangeFilter* range = list->At(i);
          out << "range " << range->Type << " " << range->StartText << "-" << range->EndText
              << "\n";
        }
      }
    }
    // The search is a handle that has to be closed again. Only the number of events goes into the
    // text.
    uint64_t search = master->HistoryLog.OpenSearch();
    HistoryEvent event;
    int events = 0;
    while (master->HistoryLog.ReadNextEvent(search, &event)) ++events;
    master->HistoryLog.CloseSearch(search);
    out << "events " << events << "\n";
    return out.str();
  }

  static int Queued(CZAVMaster* master, const std::string& id) {
    CSyncActionsDatabase& queues = master->SyncActionsDatabase;
    std::unique_ptr<SqlQueryResult> rows = queues.QueryActions(id).value_or(nullptr);
    int count = 0;
    SyncAction action;
    while (queues.ReadNextAction(rows.get(), id, nullptr, &action)) ++count;
    queues.FreeResult(std::move(rows));
    return count;
  }

  Stored stored_;
};

TEST_P(FailedWriteTest, AnswersTheErrorAndChangesNothing) {
  const FailedWrite& write = GetParam();
  // Taken before the faults begin; the later readings also lie outside their scope, so only the
  // write itself meets a full disk.
  const std::string before = State(master_);
  {
    platform::ScopedWriteFaults faults([&write](const std::string& path) {
      return path.find(write.database) != std::string::npos;
    });
    EXPECT_EQ(write.write(stored_), E_DISK_FULL);
  }
  // First the memory of the running master, then what the files hold. A write that changed one but
  // not the other fails one of these two.
  EXPECT_EQ(State(master_), before);
  EXPECT_EQ(State(Restarted().get()), before);

  // Once the disk has room the same write goes through, now and after a restart.
  EXPECT_EQ(write.write(stored_), S_OK);
  const std::string after = State(master_);
  // Keeps an entry from passing without effect: the write has to change something that State
  // prints.
  EXPECT_NE(after, before);
  EXPECT_EQ(State(Restarted().get()), after);
}

// Asked for inside the write, since the table of writes is built before any master exists. After a
// failed clear the same event is still first, so the retry finds it.
std::string FirstEventId(CZAVMaster* master) {
  uint64_t search = master->HistoryLog.OpenSearch();
  HistoryEvent event;
  master->HistoryLog.ReadNextEvent(search, &event);
  master->HistoryLog.CloseSearch(search);
  return event.Guid;
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Writers, FailedWriteTest,
    ::testing::Values(
        FailedWrite{"SaveSettingsOfANewAccessId", "zavs.db",
                    [](Stored& t) {
                      // The setter alone saves nothing. When SaveSettings fails, callers must
                      // again read the old access id, as State prints it.
                      t.alice->put_AccessId("new-code");
                      return t.alice->SaveSettings();
                    }},
        FailedWrite{"SaveSettingsOfADescriptionLimitsAndPause", "zavs.db",
                    [](Stored& t) {
                      // Changes several fields at once, each of them printed by State, so a save
                      // that put back only some of them would show.
                      t.alice->put_Description("moved");
                      t.alice->put_StorageFolder("/srv/elsewhere");
                      t.alice->put_StorageLimit(5);
                      t.alice->put_BandwidthLimit(7);
                      t.alice->put_BandwidthCycle(TL_Month);
                      t.alice->put_ManuallyPaused(VARIANT_TRUE);
                      t.alice->put_SyncGroupId("other");
                      return t.alice->SaveSettings();
                    }},
        FailedWrite{"DeleteUserRows", "zavs.db",
                    [](Stored& t) { return t.master->DeleteUser(t.bob.get()); }},
        FailedWrite{"DeleteUserQueue", "syncactions.db",
                    [](Stored& t) { return t.master->DeleteUser(t.bob.get()); }},
        FailedWrite{"AddIPFilteredAddressRange", "zavs.db",
                    [](Stored& t) {
                      return t.master->AddIPFilteredAddressRange(IPF_WhiteList, "10.1.0.0",
                                                                    "10.1.0.255");
                    }},
        FailedWrite{"RemoveIPFilteredAddressRange", "zavs.db",
                    [](Stored& t) {
                      // The bounds are the ones SetUp stored.
                      return t.master->RemoveIPFilteredAddressRange(IPF_BlackList, "10.0.0.1",
                                                                      "10.0.0.9");
                    }},
        FailedWrite{"DeleteSyncGroup", "zavs.db",
                    [](Stored& t) {
                      return t.master->DeleteSyncGroup(t.group.get());
                    }},
        FailedWrite{"SyncGroupFriendlyName", "zavs.db",
                    [](Stored& t) { return t.group->put_FriendlyName("renamed"); }},
        FailedWrite{"SyncGroupStorageFolder", "zavs.db",
                    [](Stored& t) { return t.group->put_StorageFolder("/srv/g"); }},
        FailedWrite{"ClearAllHistoryEvents", "historylog.db",
                    [](Stored& t) { return t.master->ClearAllHistoryEvents(); }},
        FailedWrite{"ClearHistoryEventId", "historylog.db",
                    [](Stored& t) {
                      // Looked up when the write runs.
                      return t.master->ClearHistoryEventId(FirstEventId(t.master));
                    }}),
    [](const ::testing::TestParamInfo<FailedWrite>& info) { return info.param.name; });

}  // namespace
