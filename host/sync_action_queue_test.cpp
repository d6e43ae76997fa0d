/*
 * Queues sync actions for the members of a group through QueueSyncActionForGroup and reads each
 * member's own table back to see what was really written. The tests make users in a master, queue
 * an action for one of them as the actor, and compare both the returned count and the rows.
 * Several force a failure halfway, with a held lock, failing writes or a refusing step, to show
 * that rows are kept for the whole group or for nobody. The kill test instead spans two processes
 * that share one folder, and the last test queues from several threads while the group changes.
 */
#include "host/sync_action_queue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/user.h"
#include "platform/write_faults.h"
#include "testing/held_write_lock.h"
#include "testing/shared_master.h"
#include "testing/user_fields.h"

namespace {

using platform::ComPtr;

class SyncActionQueueTest : public SharedMasterTest {
 protected:
  // The pointer returned is borrowed: it stays good only while the user is on the master's list. A
  // test that deletes the user has to hold a ComPtr of its own.
  CUser* AddedUser(const std::string& group) {
    ComPtr<CUser> user;
    EXPECT_EQ(platform::CreateObject(&user, master_), S_OK);
    user->put_UserType(UT_Sync);
    user->put_SyncGroupId(group);
    master_->AddUser(user.get());
    return user.get();  // the list keeps it
  }
  // Every action made here has the same FileId, so the SyncId alone keeps their keys apart in a
  // member's table.
  SyncAction FolderDeleted(const std::string& folder) {
    SyncAction action;
    action.ActionType = SAT_FolderDeleted;
    action.SourceName = folder;
    action.SyncId = FormatUtcTimestamp();
    action.FileId = FolderActionFileId;
    return action;
  }
  // Gives one "SyncId SourceName" string for each row, in ascending SyncId order. A user whose
  // table cannot be queried gives an empty list too, because ReadNextAction returns false for a
  // null query.
  std::vector<std::string> Queued(CUser* user) {
    std::vector<std::string> sources;
    CSyncActionsDatabase& db = master_->SyncActionsDatabase;
    std::unique_ptr<SqlQueryResult> query =
        db.QueryActions(FieldOf(user, &CUser::Id)).value_or(nullptr);
    SyncAction action;
    // With no transaction id the rows are read untagged, so looking at a queue does not change it.
    while (db.ReadNextAction(query.get(), FieldOf(user, &CUser::Id), nullptr, &action)) {
      sources.push_back(action.SyncId + " " + action.SourceName);
    }
    db.FreeResult(std::move(query));
    return sources;
  }
};

TEST_F(SyncActionQueueTest, EveryOtherMemberOfTheExactGroupGetsTheSameRow) {
  CUser* actor = AddedUser("team");
  CUser* member = AddedUser("team");
  CUser* other_case = AddedUser("Team");
  CUser* no_group = AddedUser("");
  // Added after the users that do not match, so a walk over the list that stopped at the first
  // mismatch would miss it.
  CUser* second = AddedUser("team");
  SyncAction action = FolderDeleted("docs\\old");
  // The count is of the members that got a row, here member and second; the actor is not counted.
  EXPECT_EQ(QueueSyncActionForGroup(actor, &action).value_or(0), 2u);
  std::vector<std::string> expected{action.SyncId + " docs\\old"};
  EXPECT_EQ(Queued(member), expected);
  EXPECT_EQ(Queued(second), expected);
  EXPECT_TRUE(Queued(actor).empty());
  EXPECT_TRUE(Queued(other_case).empty());
  EXPECT_TRUE(Queued(no_group).empty());
}

TEST_F(SyncActionQueueTest, NothingIsQueuedWithoutAGroupOrAnotherMember) {
  CUser* alone = AddedUser("solo");
  CUser* ungrouped = AddedUser("");
  CUser* also_ungrouped = AddedUser("");
  SyncAction action = FolderDeleted("x");
  // The fallback of 9 tells a failed call from a successful one that queued nothing, which a
  // fallback of 0 would hide.
  EXPECT_EQ(QueueSyncActionForGroup(alone, &action).value_or(9), 0u);
  EXPECT_EQ(QueueSyncActionForGroup(ungrouped, &action).value_or(9), 0u);
  EXPECT_EQ(QueueSyncActionForGroup(nullptr, &action).value_or(9), 0u);
  EXPECT_EQ(QueueSyncActionForGroup(alone, nullptr).value_or(9), 0u);
  EXPECT_TRUE(Queued(also_ungrouped).empty());
}

// The table's key is SyncId and FileId, and the FileId is shared, so two equal timestamps would
// collide. AddAction reports a duplicate key as added, so both calls would still return 1; only
// the 2 rows at the end show that neither action was lost.
TEST_F(SyncActionQueueTest, FolderActionsOfOneMillisecondAreBothKept) {
  CUser* actor = AddedUser("team");
  CUser* member = AddedUser("team");
  SyncAction first = FolderDeleted("a"), second = FolderDeleted("b");
  ASSERT_EQ(QueueSyncActionForGroup(actor, &first).value_or(0), 1u);
  ASSERT_EQ(QueueSyncActionForGroup(actor, &second).value_or(0), 1u);
  EXPECT_EQ(Queued(member).size(), 2u);
}

TEST_F(SyncActionQueueTest, AMemberWithoutATableDoesNotKeepTheOthersFromTheirRows) {
  CUser* actor = AddedUser("team");
  CUser* dropped = AddedUser("team");
  CUser* member = AddedUser("team");
  // Drops the table but leaves the user on the master's list, so queueing still comes to this
  // member and finds no table.
  EXPECT_TRUE(master_->SyncActionsDatabase.DropUserTable(FieldOf(dropped, &CUser::Id)).ok());
  SyncAction action = FolderDeleted("a");
  EXPECT_EQ(QueueSyncActionForGroup(actor, &action).value_or(0), 1u);
  EXPECT_EQ(Queued(member).size(), 1u);
}

// Only a missing table passes a member over: a queue another connection
// holds fails the whole action.
TEST_F(SyncActionQueueTest, ABusyQueueQueuesForNoMember) {
  CUser* actor = AddedUser("team");
  CUser* member = AddedUser("team");
  SyncAction action = FolderDeleted("a");
  {
    // Held only to the end of this block, so that the same action can be queued again below.
    HeldWriteLock busy(CacheFolder() + "syncactions.db");
    EXPECT_EQ(QueueSyncActionForGroup(actor, &action).status().kind(),
              platform::Status::Kind::kBusy);
  }
  // This has to be checked before the retry: a row left by the failed call would count as added
  // there and go unnoticed.
  EXPECT_TRUE(Queued(member).empty());
  EXPECT_EQ(QueueSyncActionForGroup(actor, &action).value_or(0), 1u);
}

TEST_F(SyncActionQueueTest, ARowThatCannotBeWrittenQueuesForNoMember) {
  CUser* actor = AddedUser("team");
  CUser* first = AddedUser("team");
  CUser* second = AddedUser("team");
  SyncAction action = FolderDeleted("a");
  {
    // Matching a part of the path also catches the write-ahead log, whose name is the database's
    // with a suffix and which is where a commit writes first.
    platform::ScopedWriteFaults faults(
        [](const std::string& path) { return path.find("syncactions.db") != std::string::npos; });
    EXPECT_TRUE(QueueSyncActionForGroup(actor, &action).status().IsNoSpace());
  }
  EXPECT_TRUE(Queued(first).empty());
  EXPECT_TRUE(Queued(second).empty());
}

// The step runs in the rows' transaction: the rows and its change are kept
// or undone together, also for an actor alone in its group.
TEST_F(SyncActionQueueTest, AStepInTheQueueingTransactionStandsOrFallsWithTheRows) {
  CUser* actor = AddedUser("team");
  CUser* member = AddedUser("team");
  CUser* alone = AddedUser("solo");
  CSyncActionsDatabase& db = master_->SyncActionsDatabase;
  // The first five values are the key by which the intent is found and removed; the two names at
  // the end are only stored with it.
  RenameIntent intent{FieldOf(actor, &CUser::Id), "/r/", "a/", "b/", SAT_FileRenamed, "a", "b"};
  ASSERT_TRUE(db.AddRenameIntent(intent).ok());
  auto remove_intent = [&](CSyncActionsDatabase& queues) {
    return queues.RemoveRenameIntent(intent);
  };
  auto intent_kept = [&] { return db.HoldsRenameIntent(intent).value_or(false); };

  SyncAction refused = FolderDeleted("refused");
  // The step removes the intent and then reports failure, so finding the intent afterwards proves
  // that its change was rolled back along with the rows.
  platform::Status step_failed = QueueSyncActionForGroup(actor, &refused, [&](CSyncActionsDatabase& queues) {
    (void)queues.RemoveRenameIntent(intent);
    return platform::Status::Failed("step", "", "refused");
  }).status();
  // The caller gets the step's own status, not a general one for the failed transaction.
  EXPECT_EQ(step_failed.ToString(), platform::Status::Failed("step", "", "refused").ToString());
  EXPECT_TRUE(Queued(member).empty());
  EXPECT_TRUE(intent_kept());

  SyncAction unwritten = FolderDeleted("unwritten");
  {
    platform::ScopedWriteFaults faults(
        [](const std::string& path) { return path.find("syncactions.db") != std::string::npos; });
    // Here the step itself has no objection and the writing fails, so the removal must be undone
    // for that reason alone.
    EXPECT_FALSE(QueueSyncActionForGroup(actor, &unwritten, remove_intent).ok());
  }
  EXPECT_TRUE(Queued(member).empty());
  EXPECT_TRUE(intent_kept());

  SyncAction queued = FolderDeleted("queued");
  EXPECT_EQ(QueueSyncActionForGroup(actor, &queued, remove_intent).value_or(0), 1u);
  EXPECT_EQ(Queued(member), std::vector<std::string>{queued.SyncId + " queued"});
  EXPECT_FALSE(intent_kept());

  // The same intent under another user's id is a different key, so it can be added and looked up
  // separately.
  intent.user_id = FieldOf(alone, &CUser::Id);
  ASSERT_TRUE(db.AddRenameIntent(intent).ok());
  // No row is written for an actor alone in its group, yet the step still runs and its removal is
  // committed.
  EXPECT_EQ(QueueSyncActionForGroup(alone, &queued, remove_intent).value_or(9), 0u);
  EXPECT_FALSE(intent_kept());
}

TEST_F(SyncActionQueueTest, DeletingAUserDropsItsQueuedRows) {
  CUser* actor = AddedUser("team");
  // Holds a reference, since the user is read and added again after the master has let go of it.
  ComPtr<CUser> member = AddedUser("team");
  SyncAction action = FolderDeleted("a");
  ASSERT_EQ(QueueSyncActionForGroup(actor, &action).value_or(0), 1u);
  master_->DeleteUser(member.get());
  // A query on an empty table would succeed, so the failure shows that the table itself is gone.
  EXPECT_FALSE(master_->SyncActionsDatabase.QueryActions(FieldOf(member, &CUser::Id)).ok());
  // Added again under the same id, it starts with an empty queue.
  master_->AddUser(member.get());
  EXPECT_TRUE(Queued(member.get()).empty());
}

// Queues one action from a fresh master on the files in `folder`, then kills
// the process at once.
void QueueThenDie(const std::string& folder) {
  ComPtr<CZAVMaster> master;
  platform::CreateObject(&master);
  EXPECT_TRUE(master->SettingsDatabase.Initialize(folder, "zavs.db").ok());
  EXPECT_TRUE(master->SyncActionsDatabase.Initialize(folder, "syncactions.db").ok());
  master->LoadUsers();
  ComPtr<CUser> actor, member;
  platform::CreateObject(&actor, master.get());
  platform::CreateObject(&member, master.get());
  actor->put_SyncGroupId("team");
  member->put_SyncGroupId("team");
  master->AddUser(actor.get());
  master->AddUser(member.get());
  SyncAction action;
  // A fixed id lets the parent recognise the row without knowing anything else about the child's
  // users.
  action.SyncId = "424242";
  action.FileId = "fid";
  // SIGKILL cannot be caught, so no destructor, exit handler or database close runs. If nothing
  // was queued, the exit below ends the process in a way the parent's check does not accept.
  if (QueueSyncActionForGroup(actor.get(), &action).value_or(0) > 0) raise(SIGKILL);
  exit(1);
}

// The action is on disk once queued, with no chance to flush or close.
TEST(SyncActionQueueKillTest, AQueuedActionSurvivesAKilledHost) {
  // The child runs this test again from the start in a new process (so that
  // it has no master yet) and finds the parent's folder in the environment.
  constexpr char kFolderVariable[] = "ZAV_KILL_TEST_FOLDER";
  // Stays null in the child, which uses the parent's folder and must not own it.
  std::unique_ptr<TestFolder> own;
  std::string folder;
  if (const char* inherited = getenv(kFolderVariable)) {
    folder = inherited;
  } else {
    own = std::make_unique<TestFolder>();
    folder = own->path();
    // Set before the child is started, as it gets a copy of the environment at that moment.
    setenv(kFolderVariable, folder.c_str(), 1);
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(QueueThenDie(folder), ::testing::KilledBySignal(SIGKILL), "");
  // Otherwise a repeat of the test in this process would take itself for the child.
  unsetenv(kFolderVariable);

  CSettingsDatabase settings;
  ASSERT_TRUE(settings.Initialize(folder, "zavs.db").ok());
  CSyncActionsDatabase queues;
  ASSERT_TRUE(queues.Initialize(folder, "syncactions.db").ok());
  int with_row = 0;
  // The child made the users, so their ids are known only from the settings database it left
  // behind.
  std::unique_ptr<SqlQueryResult> users =
      settings.Query("SELECT Guid FROM users;").value_or(nullptr);
  for (; users && users->HasRow(); users->Step()) {
    std::unique_ptr<SqlQueryResult> rows =
        queues.QueryActions(users->ColumnText(0)).value_or(nullptr);
    if (rows && rows->ColumnText(0) == "424242") ++with_row;
    queues.FreeResult(std::move(rows));
  }
  settings.FreeResult(std::move(users));
  // Two users were saved, but only the member has the row; the actor's queue is empty.
  EXPECT_EQ(with_row, 1);
}

TEST_F(SyncActionQueueTest, ConcurrentQueueingWhileUsersComeAndGo) {
  CUser* actor = AddedUser("team");
  CUser* member = AddedUser("team");
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 30; ++i) {
        SyncAction action = FolderDeleted("f");
        // The count is 1 or 2, depending on whether the passing user is in the group at that
        // moment; the steady member is always among them.
        EXPECT_GE(QueueSyncActionForGroup(actor, &action).value_or(0), 1u);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 10; ++i) {
      ComPtr<CUser> passing;
      platform::CreateObject(&passing, master_);
      passing->put_SyncGroupId("team");
      master_->AddUser(passing.get());
      master_->DeleteUser(passing.get());
    }
  });
  for (std::thread& thread : threads) thread.join();
  // Three threads of 30 actions make 90 rows. A timestamp given out twice, or an action failed by
  // a table dropped meanwhile, would leave fewer.
  EXPECT_EQ(Queued(member).size(), 90u);
}

}  // namespace
