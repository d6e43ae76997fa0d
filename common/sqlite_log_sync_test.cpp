#include "common/sqlite_log_sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/sqlite_database.h"
#include "platform/fail_stop.h"
#include "platform/unsynced_changes.h"
#include "testing/test_folder.h"

namespace {

// A table in a database at `path` that commits to its log at synchronous
// NORMAL, as the queues do.
void OpenLogged(CSqliteDatabase* database, const std::string& path) {
  ASSERT_TRUE(database->Open(path).ok());
  for (const char* statement : {"PRAGMA journal_mode = WAL;", "PRAGMA synchronous = NORMAL;",
                                "CREATE TABLE t (x INTEGER);", "INSERT INTO t VALUES (1);"}) {
    ASSERT_TRUE(database->Execute(statement).ok()) << statement;
  }
}

// A sync holds no lock of the database, so commits go on while it runs; a
// call made after such a commit waits for a sync of its own, and the first
// makes the log's entry in its folder durable too.
TEST(SqliteLogSyncTest, ConcurrentCommitsGoOnWhileASyncRunsAndTheNextCallSyncsThem) {
  TestFolder folder;
  const std::string path = std::filesystem::canonical(folder.path()).string() + "/queue.db";
  std::mutex mutex;
  std::condition_variable changed;
  int log_syncs = 0;
  bool armed = false, held = false, released = false;
  // Holds the first sync of the log after the set-up until released; fails
  // none.
  platform::ScopedUnsyncedChanges changes([&](const std::string& synced) {
    if (!synced.ends_with("-wal")) return false;
    std::unique_lock<std::mutex> hold(mutex);
    if (!armed) return false;
    if (++log_syncs == 1) {
      held = true;
      changed.notify_all();
      changed.wait(hold, [&] { return released; });
    }
    return false;
  });
  CSqliteDatabase database;
  OpenLogged(&database, path);
  SqliteLogSync log;
  log.SetDatabase(path);
  ASSERT_NE(changes.Paths(), std::vector<std::string>());
  {
    std::lock_guard<std::mutex> hold(mutex);
    armed = true;
  }

  std::thread first([&] { EXPECT_TRUE(log.Sync().ok()); });
  {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return held; });
  }
  ASSERT_TRUE(database.Execute("INSERT INTO t VALUES (2);").ok());
  std::thread second([&] { EXPECT_TRUE(log.Sync().ok()); });
  {
    std::lock_guard<std::mutex> hold(mutex);
    released = true;
  }
  changed.notify_all();
  first.join();
  second.join();
  EXPECT_EQ(log_syncs, 2);
  EXPECT_EQ(changes.Paths(), std::vector<std::string>());
}

// After a failed sync of the log or of its entry in the folder, a later sync
// could succeed with the commits lost: the failure stops the process with its
// cause, and every later call fails with it and syncs nothing, though the
// disk would take a sync by then.
TEST(SqliteLogSyncTest, AFailedSyncStopsAndNoLaterCallSucceeds) {
  for (bool of_entry : {false, true}) {
    SCOPED_TRACE(of_entry ? "the folder's sync fails" : "the log's sync fails");
    TestFolder folder;
    const std::string base = std::filesystem::canonical(folder.path()).string();
    const std::string path = base + "/queue.db";
    CSqliteDatabase database;
    OpenLogged(&database, path);
    std::vector<std::string> stops;
    platform::ScopedFailStop stop([&](const std::string& cause) { stops.push_back(cause); });
    bool fail = true;
    int syncs = 0;
    platform::ScopedUnsyncedChanges changes([&](const std::string& synced) {
      syncs++;
      return fail && synced == (of_entry ? base : path + "-wal");
    });
    SqliteLogSync log;
    log.SetDatabase(path);
    ASSERT_TRUE(database.Execute("INSERT INTO t VALUES (2);").ok());

    EXPECT_EQ(log.Sync().code(), EIO);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_NE(stops[0].find(path + "-wal"), std::string::npos) << stops[0];
    fail = false;
    const int syncs_before = syncs;
    ASSERT_TRUE(database.Execute("INSERT INTO t VALUES (3);").ok());
    EXPECT_EQ(log.Sync().code(), EIO);
    EXPECT_EQ(syncs, syncs_before);
    EXPECT_EQ(stops.size(), 1u);
  }
}

}  // namespace
