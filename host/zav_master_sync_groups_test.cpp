// Sync groups: the group object, the master's list, the rows and loading.
#include "host/sync_group.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "interfaces/zav_serve_lib_mocks.h"
#include "platform/write_faults.h"
#include "testing/master_counts.h"
#include "testing/shared_master.h"

namespace {

using platform::ComPtr;

class SyncGroupTest : public SharedMasterTest {
 protected:
  // The group has no id yet, so its setters change the fields without writing a row.
  ComPtr<CSyncGroup> NewGroup(const std::string& name) {
    ComPtr<CSyncGroup> group;
    EXPECT_EQ(platform::CreateObject(&group, master_), S_OK);
    group->put_FriendlyName(name);
    return group;
  }
  ComPtr<CSyncGroup> AddedGroup(const std::string& name) {
    ComPtr<CSyncGroup> group = NewGroup(name);
    master_->AddSyncGroup(group.get());
    return group;
  }
  // The raw pointer outlives the local reference only because the master's list holds another one,
  // so the master must stay alive while it is used.
  static CSyncGroup* GroupAt(CZAVMaster* master, uint32_t index) {
    ComPtr<ISyncGroup> group;
    master->GetSyncGroupAtIndex(index, &group);
    return static_cast<CSyncGroup*>(group.get());
  }
  // AddRef returns the raised count, hence the minus one. A group held only by the test gives 1,
  // and each listing adds 1.
  uint32_t References(ISyncGroup* group) {
    uint32_t count = group->AddRef() - 1;
    group->Release();
    return count;
  }
};

TEST_F(SyncGroupTest, AGroupGetsItsIdAndRowWhenAdded) {
  ComPtr<CSyncGroup> group = NewGroup("team");
  // A start value other than empty shows that the getter really wrote the empty id.
  std::string id = "unset";
  group->get_Id(&id);
  EXPECT_EQ(id, "");
  group->put_StorageFolder("/f/");
  EXPECT_TRUE(Column("syncgroups", "Guid").empty());

  master_->AddSyncGroup(group.get());
  group->get_Id(&id);
  // The length of a GUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(Column("syncgroups", "Guid"), std::vector<std::string>{id});
  EXPECT_EQ(Column("syncgroups", "StorageFolder"), std::vector<std::string>{"/f/"});
  uint32_t count = 0;
  master_->get_SyncGroupCount(&count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(References(group.get()), 2u);
}

TEST_F(SyncGroupTest, ASetterRewritesTheRowAndARestartShowsIt) {
  AddedGroup("first");
  // The explicit length keeps the zero byte inside the string: 10 characters up to the closing
  // quote, the zero, then one character of 3 UTF-8 bytes make 14. Quotes would break SQL text that
  // was pasted together instead of bound.
  const std::string odd = std::string("it's \"odd\"\0\xE6\x97\xA5", 14);
  GroupAt(master_, 0)->put_FriendlyName(odd);
  GroupAt(master_, 0)->put_StorageFolder(odd + "/");
  EXPECT_EQ(Column("syncgroups", "FriendlyName"), std::vector<std::string>{odd});

  ComPtr<CZAVMaster> restarted = Restart();
  ASSERT_EQ(SyncGroupCount(restarted), 1u);
  EXPECT_EQ(GroupAt(restarted.get(), 0)->Id, GroupAt(master_, 0)->Id);
  EXPECT_EQ(GroupAt(restarted.get(), 0)->FriendlyName, odd);
  EXPECT_EQ(GroupAt(restarted.get(), 0)->StorageFolder, odd + "/");
}

TEST_F(SyncGroupTest, AFailedRewriteKeepsTheOldRow) {
  ComPtr<CSyncGroup> group = AddedGroup("old");
  // The rewrite deletes the old row before it inserts, so "old" survives only if the whole
  // transaction is rolled back.
  RefuseInserts("syncgroups");
  group->put_FriendlyName("new");
  EXPECT_EQ(Column("syncgroups", "FriendlyName"), std::vector<std::string>{"old"});
}

// A listed group must come back after a restart: one whose row cannot be
// written is refused with the reason and kept out of the list.
TEST_F(SyncGroupTest, AGroupThatCannotBeStoredIsNotAdded) {
  ComPtr<CSyncGroup> group = NewGroup("lost");
  {
    // Matches by substring, so files whose names extend that of the database, such as its journal,
    // fail as well. The block ends the faults before the checks that follow.
    platform::ScopedWriteFaults faults(
        [](const std::string& path) { return path.find("zavs.db") != std::string::npos; });
    EXPECT_EQ(master_->AddSyncGroup(group.get()), E_DISK_FULL);
  }
  EXPECT_EQ(SyncGroupCount(master_), 0u);
  EXPECT_EQ(References(group.get()), 1u);
  EXPECT_TRUE(Column("syncgroups", "Guid").empty());
  EXPECT_EQ(SyncGroupCount(Restart()), 0u);
  // Once the disk has room the same object goes in.
  EXPECT_EQ(master_->AddSyncGroup(group.get()), S_OK);
  EXPECT_EQ(SyncGroupCount(Restart()), 1u);

  // A refusal other than a full disk must also keep the group out, but is reported as E_FAIL. The
  // count of 1 below is the group stored before.
  RefuseInserts("syncgroups");
  ComPtr<CSyncGroup> refused = NewGroup("refused");
  EXPECT_EQ(master_->AddSyncGroup(refused.get()), E_FAIL);
  EXPECT_EQ(SyncGroupCount(master_), 1u);
  EXPECT_EQ(References(refused.get()), 1u);
}

TEST_F(SyncGroupTest, LookupByExactId) {
  ComPtr<CSyncGroup> group = AddedGroup("g");
  ComPtr<ISyncGroup> found;
  master_->GetSyncGroupWithId(group->Id, &found);
  EXPECT_EQ(found.get(), group.get());
  // Ids are compared byte by byte, so the same id in capitals finds nothing, and the pointer found
  // above is reset to null.
  std::string upper = group->Id;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  master_->GetSyncGroupWithId(upper, &found);
  EXPECT_EQ(found, nullptr);
  // Starts out non-null to show the difference from the lookup by id: index 1 is past the end of a
  // list of one, and the pointer keeps its value.
  ComPtr<ISyncGroup> untouched = group.get();
  master_->GetSyncGroupAtIndex(1, &untouched);
  EXPECT_EQ(untouched.get(), group.get());
}

TEST_F(SyncGroupTest, AddingTwiceAndDeletingWhatIsNoLongerListed) {
  ComPtr<CSyncGroup> group = AddedGroup("g");
  master_->AddSyncGroup(group.get());
  EXPECT_EQ(SyncGroupCount(master_), 2u);
  // One reference is the test's and two are the list's, one for each listing. The second insert
  // met the stored row, which counts as success.
  EXPECT_EQ(References(group.get()), 3u);
  EXPECT_EQ(Column("syncgroups", "Guid").size(), 1u);

  master_->DeleteSyncGroup(group.get());
  // The first call took the row and one listing. This one finds no row, which is no failure, and
  // takes the other listing.
  master_->DeleteSyncGroup(group.get());
  EXPECT_EQ(SyncGroupCount(master_), 0u);
  EXPECT_EQ(References(group.get()), 1u);
  EXPECT_TRUE(Column("syncgroups", "Guid").empty());

  // Still has its id: a setter writes the row although the group is gone.
  master_->DeleteSyncGroup(group.get());
  EXPECT_EQ(References(group.get()), 1u);
  group->put_FriendlyName("orphan");
  EXPECT_EQ(Column("syncgroups", "FriendlyName"), std::vector<std::string>{"orphan"});
}

TEST_F(SyncGroupTest, ObjectsOfAnotherKindAreIgnored) {
  // A strict mock fails the test on any call it does not expect, so the master may not use the
  // interface of an object it did not create.
  ComPtr<::testing::StrictMock<MockISyncGroup>> other;
  ASSERT_EQ(platform::CreateObject(&other), S_OK);
  master_->AddSyncGroup(other.get());
  master_->AddSyncGroup(nullptr);
  master_->DeleteSyncGroup(other.get());
  master_->DeleteSyncGroup(nullptr);
  EXPECT_EQ(SyncGroupCount(master_), 0u);
  EXPECT_EQ(References(other.get()), 1u);
}

TEST_F(SyncGroupTest, LoadingSkipsEmptyIdsAndReadsToTheEnd) {
  // The values follow the column order Guid, FriendlyName, StorageFolder. The valid row 'b' stands
  // last to show that skipped rows do not end the loading.
  for (const char* row : {"('a', 'A', '')", "('', 'empty', '')", "(NULL, 'null', '')",
                          "('b', 'B', '/b/')"}) {
    // Written straight into the table, because AddSyncGroup would give a group with an empty id a
    // new one.
    ASSERT_TRUE(
        master_->SettingsDatabase.Execute(std::string("INSERT INTO syncgroups VALUES ") + row + ";")
            .ok());
  }
  ComPtr<CZAVMaster> restarted = Restart();
  ASSERT_EQ(SyncGroupCount(restarted), 2u);
  EXPECT_EQ(GroupAt(restarted.get(), 0)->FriendlyName, "A");
  EXPECT_EQ(GroupAt(restarted.get(), 1)->StorageFolder, "/b/");
  // Loading writes no row.
  EXPECT_EQ(Column("syncgroups", "Guid").size(), 4u);
}

// Four threads make 25 rounds of two setter calls, 200 rewrites in all. Which thread comes last is
// open, but the row must agree with the field. That fails if a setter lets another change slip in
// between setting its field and writing the row.
TEST_F(SyncGroupTest, ConcurrentSettersLeaveTheRowAsTheLastChange) {
  ComPtr<CSyncGroup> group = AddedGroup("start");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::string text;
        group->put_FriendlyName("name" + std::to_string(t));
        group->put_StorageFolder("folder" + std::to_string(t));
        group->get_FriendlyName(&text);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // All threads are joined, so the fields can be read without the lock.
  EXPECT_EQ(Column("syncgroups", "FriendlyName"), std::vector<std::string>{group->FriendlyName});
  EXPECT_EQ(Column("syncgroups", "StorageFolder"), std::vector<std::string>{group->StorageFolder});
}

}  // namespace
