// The host's persistent state: queueing a group's sync actions, handing out
// and acknowledging a batch, and loading users, ranges and groups at start.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/auto_cs_lock.h"
#include "common/guid_string.h"
#include "host/sync_action_queue.h"
#include "host/user.h"
#include "host/zav_master.h"
#include "testing/bench_support.h"
#include "testing/master_counts.h"
#include "testing/test_folder.h"
#include "testing/user_fields.h"

namespace {

using platform::ComPtr;

constexpr int kMembers = 100;

// The master of this program, its databases in a folder of its own.
CZAVMaster* Master() {
  static TestFolder folder;
  static ComPtr<CZAVMaster> master = [] {
    ComPtr<CZAVMaster> created;
    platform::CreateObject(&created);
    MustSucceed(created->SettingsDatabase.Initialize(folder.path(), "zavs.db"));
    MustSucceed(created->SyncActionsDatabase.Initialize(folder.path(), "syncactions.db"));
    created->LoadUsers();
    created->LoadSyncGroups();
    return created;
  }();
  return master.get();
}

// A group of kMembers sync users; returns the first, the actor.
CUser* GroupOfMembers() {
  CZAVMaster* master = Master();
  static CUser* actor = [master] {
    CUser* first = nullptr;
    for (int i = 0; i < kMembers; ++i) {
      ComPtr<CUser> user;
      platform::CreateObject(&user, master);
      user->put_UserType(UT_Sync);
      user->put_SyncGroupId("benchmark-group");
      master->AddUser(user.get());
      if (first == nullptr) first = user.get();
    }
    return first;
  }();
  return actor;
}

SyncAction FileStored(int i) {
  SyncAction action;
  action.ActionType = SAT_FileStored;
  action.SourceName = "Documents\\Projects\\report-" + std::to_string(i) + ".docx";
  action.SyncId = FormatUtcTimestamp();
  action.FileId = CreateGuidString();
  action.Filesize = 48213;
  action.ModifyDate = 133480000000000000;
  return action;
}

// One action for the 99 other members of a 100-member group; `durably`, each
// made durable as an answer waits for it: the queue's log synced, one sync
// serving the threads that queue together.
void QueueGroupActions(benchmark::State& state, bool durably) {
  CUser* actor = GroupOfMembers();
  int i = 0;
  for (auto _ : state) {
    SyncAction action = FileStored(i++);
    if (QueueSyncActionForGroup(actor, &action).value_or(0) == 0) {
      state.SkipWithError("nothing queued");
    }
    if (durably) MustSucceed(Master()->SyncActionsDatabase.SyncCommits());
  }
  state.counters["group_actions_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_QueueSyncActionForGroup(benchmark::State& state) { QueueGroupActions(state, false); }
BENCHMARK(BM_QueueSyncActionForGroup)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_QueueSyncActionForGroupDurably(benchmark::State& state) { QueueGroupActions(state, true); }
BENCHMARK(BM_QueueSyncActionForGroupDurably)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8);

// The same 99 inserts, each committed on its own.
void BM_QueueInAutocommit(benchmark::State& state) {
  CUser* actor = GroupOfMembers();
  std::vector<std::string> members;
  CAutoCsLock users(&Master()->UsersLock);
  Master()->Users.ForEach(UserList::Order::kOldestFirst, [&](CUser* user) {
    if (user != actor) members.push_back(FieldOf(user, &CUser::Id));
  });
  int i = 0;
  for (auto _ : state) {
    SyncAction action = FileStored(i++);
    for (const std::string& member : members)
      MustSucceed(Master()->SyncActionsDatabase.AddAction(member, action));
  }
  state.counters["group_actions_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QueueInAutocommit)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);

// A delivery of 50 queued actions tagged in one transaction, then the
// acknowledgement that deletes them in one statement.
void BM_HandOutAndAcknowledgeFifty(benchmark::State& state) {
  CSyncActionsDatabase& db = Master()->SyncActionsDatabase;
  const std::string user = CreateGuidString();
  MustSucceed(db.CreateUserTable(user));
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MustSucceed(db.RunInTransaction([&] {
      for (int n = 0; n < 50; ++n) MustSucceed(db.AddAction(user, FileStored(i++)));
      return platform::Status::Ok();
    }));
    state.ResumeTiming();
    const std::string transaction = CreateGuidString();
    int handed = 0;
    MustSucceed(db.RunInTransaction([&] {
      std::unique_ptr<SqlQueryResult> query = db.QueryActions(user).value_or(nullptr);
      SyncAction action;
      while (handed < 50 && db.ReadNextAction(query.get(), user, &transaction, &action)) ++handed;
      db.FreeResult(std::move(query));
      return platform::Status::Ok();
    }));
    MustSucceed(db.DeleteTransaction(user, transaction));
    if (handed != 50) state.SkipWithError("short batch");
  }
  state.counters["batches_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandOutAndAcknowledgeFifty)->Unit(benchmark::kMillisecond)->UseRealTime();

// A settings database with 10,000 users with statistics, 1,000 ranges and
// 1,000 groups, loaded as the worker does at start (the users' queue tables
// exist from an earlier start, each holding 20 actions).
void BM_LoadAtStart(benchmark::State& state) {
  constexpr int kUsers = 10'000, kRanges = 1'000, kGroups = 1'000, kQueued = 20;
  TestFolder folder;
  {
    CSettingsDatabase db;
    MustSucceed(db.Initialize(folder.path(), "zavs.db"));
    MustSucceed(db.RunInTransaction([&] {
      for (int i = 0; i < kUsers; ++i) {
        std::string id = CreateGuidString();
        MustSucceed(db.Execute(
            "INSERT INTO users VALUES (?, '', ?, 'description', 'password', "
            "'/srv/storage/', '', 0, 0, 0, 0, 133480000000000000, 1, 'group');",
            {id, "user" + std::to_string(i)}));
        MustSucceed(db.Execute(
            "INSERT INTO userstats (Guid, LastWriteAccess, StorageUsed, BW0, ST0) "
            "VALUES (?, 133480000000000000, 1000, 5, 6);",
            {id}));
      }
      for (int i = 0; i < kRanges; ++i) {
        std::string start = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        MustSucceed(db.Execute("INSERT INTO iprangefilters VALUES (?, ?, ?);",
                         {start + ".0", start + ".255", int64_t{1 + i % 2}}));
      }
      for (int i = 0; i < kGroups; ++i) {
        MustSucceed(db.Execute("INSERT INTO syncgroups VALUES (?, ?, '/srv/groups/');",
                         {CreateGuidString(), "group" + std::to_string(i)}));
      }
      return platform::Status::Ok();
    }));
    // The first start makes the queue tables (slowly: every new table costs
    // in proportion to the tables already there).
    CSyncActionsDatabase queues;
    MustSucceed(queues.Initialize(folder.path(), "syncactions.db"));
    std::unique_ptr<SqlQueryResult> users = db.Query("SELECT Guid FROM users;").value_or(nullptr);
    MustSucceed(queues.RunInTransaction([&] {
      for (; users && users->HasRow(); users->Step()) {
        std::string user = users->ColumnText(0);
        MustSucceed(queues.CreateUserTable(user));
        for (int i = 0; i < kQueued; ++i) MustSucceed(queues.AddAction(user, FileStored(i)));
      }
      return platform::Status::Ok();
    }));
    db.FreeResult(std::move(users));
  }
  for (auto _ : state) {
    ComPtr<CZAVMaster> master;
    platform::CreateObject(&master);
    MustSucceed(master->SettingsDatabase.Initialize(folder.path(), "zavs.db"));
    MustSucceed(master->SyncActionsDatabase.Initialize(folder.path(), "syncactions.db"));
    master->LoadIPFilters();
    master->LoadUsers();
    master->LoadSyncGroups();
    if (UserCount(master) != uint32_t{kUsers} || SyncGroupCount(master) != uint32_t{kGroups} ||
        RangeCount(master, IPF_WhiteList) + RangeCount(master, IPF_BlackList) != uint32_t{kRanges}) {
      state.SkipWithError("not everything loaded");
    }
    state.PauseTiming();
    master.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadAtStart)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
