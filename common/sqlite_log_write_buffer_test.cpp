#include "common/sqlite_log_write_buffer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/sqlite_database.h"
#include "platform/fail_stop.h"
#include "platform/unsynced_changes.h"
#include "platform/write_faults.h"
#include "testing/reporting_child.h"
#include "testing/test_folder.h"

namespace {

constexpr int kTables = 12;

// A write-ahead-logged database of kTables tables, as the host keeps them.
void OpenLogged(CSqliteDatabase* db, const std::string& path) {
  EXPECT_TRUE(db->Open(path).ok());
  EXPECT_TRUE(db->Execute("PRAGMA journal_mode = WAL;").ok());
  EXPECT_TRUE(db->Execute("PRAGMA synchronous = NORMAL;").ok());
  for (int t = 0; t < kTables; ++t) {
    EXPECT_TRUE(db->Execute("CREATE TABLE IF NOT EXISTS t" + std::to_string(t) +
                            " (k INTEGER PRIMARY KEY, v TEXT);")
                    .ok());
  }
}

// One row numbered `n` in every table, in one transaction.
platform::Status InsertEverywhere(CSqliteDatabase* db, int64_t n, const std::string& value) {
  return db->RunInTransaction([&] {
    for (int t = 0; t < kTables; ++t) {
      platform::Status inserted =
          db->Execute("INSERT INTO t" + std::to_string(t) + " VALUES (?1, ?2);", {n, value});
      if (!inserted.ok()) return inserted;
    }
    return platform::Status::Ok();
  });
}

// Reads through SQLite's own VFS, as another process would.
class PlainReader {
 public:
  explicit PlainReader(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
  }
  ~PlainReader() { sqlite3_close(db_); }
  std::string Text(const std::string& query) {
    sqlite3_stmt* statement = nullptr;
    std::string text = "<error>";
    if (sqlite3_prepare_v2(db_, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* column = sqlite3_column_text(statement, 0);
      text = column ? reinterpret_cast<const char*>(column) : "";
    }
    sqlite3_finalize(statement);
    return text;
  }
  std::string Count(int table) { return Text("SELECT count(*) FROM t" + std::to_string(table)); }

 private:
  sqlite3* db_ = nullptr;
};

TEST(SqliteLogWriteBufferTest, TheHostsDatabasesUseIt) {
  ASSERT_NE(LogWriteBufferVfsName(), nullptr);
  TestFolder folder;
  CSqliteDatabase db;
  OpenLogged(&db, folder.path() + "a.db");
  std::unique_ptr<SqlQueryResult> row = db.Query("PRAGMA journal_mode;").value_or(nullptr);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->ColumnText(0), "wal");
  db.FreeResult(std::move(row));
  sqlite3_vfs* vfs = sqlite3_vfs_find(LogWriteBufferVfsName());
  ASSERT_NE(vfs, nullptr);
  EXPECT_STREQ(vfs->zName, LogWriteBufferVfsName());
}

// Another reader sees each commit as soon as it returns, small ones and one
// larger than the gathered bytes; rolled-back work never shows.
TEST(SqliteLogWriteBufferTest, AnotherReaderSeesEveryCommitAtOnce) {
  TestFolder folder;
  const std::string path = folder.path() + "a.db";
  CSqliteDatabase db;
  OpenLogged(&db, path);
  PlainReader reader(path);
  for (int n = 1; n <= 60; ++n) {
    ASSERT_TRUE(InsertEverywhere(&db, n, "row " + std::to_string(n)).ok());
    ASSERT_EQ(reader.Count(n % kTables), std::to_string(n)) << n;
  }
  const std::string large(3000, 'x');  // about 3 MB over all tables
  platform::Status batch = db.RunInTransaction([&] {
    for (int n = 61; n <= 160; ++n) EXPECT_TRUE(InsertEverywhere(&db, n, large).ok());
    return platform::Status::Ok();
  });
  ASSERT_TRUE(batch.ok()) << batch.ToString();
  EXPECT_EQ(reader.Count(0), "160");
  EXPECT_EQ(reader.Count(kTables - 1), "160");
  platform::Status undone = db.RunInTransaction([&] {
    EXPECT_TRUE(InsertEverywhere(&db, 161, large).ok());
    return platform::Status::Failed("work", "", "given up");
  });
  EXPECT_FALSE(undone.ok());
  EXPECT_EQ(reader.Count(kTables - 1), "160");
  EXPECT_EQ(reader.Text("SELECT v FROM t3 WHERE k = 7"), "row 7");
  EXPECT_EQ(reader.Text("PRAGMA integrity_check"), "ok");
}

// Writes a test picks fail as on a full disk: the commit fails and is rolled
// back whole, other databases go on, and the database works again after.
TEST(SqliteLogWriteBufferTest, InjectedWriteFaultsFailTheCommitAndLoseNothing) {
  TestFolder folder;
  CSqliteDatabase full, other;
  OpenLogged(&full, folder.path() + "full.db");
  OpenLogged(&other, folder.path() + "other.db");
  ASSERT_TRUE(InsertEverywhere(&full, 1, "before").ok());
  {
    platform::ScopedWriteFaults faults(
        [](const std::string& path) { return path.find("full.db") != std::string::npos; });
    EXPECT_TRUE(InsertEverywhere(&full, 2, "lost").IsNoSpace());
    EXPECT_TRUE(InsertEverywhere(&other, 2, "kept").ok());
  }
  ASSERT_TRUE(InsertEverywhere(&full, 3, "after").ok());
  PlainReader reader(folder.path() + "full.db");
  EXPECT_EQ(reader.Count(0), "2");
  EXPECT_EQ(reader.Count(kTables - 1), "2");
  EXPECT_EQ(reader.Text("SELECT count(*) FROM t5 WHERE k = 2"), "0");
  EXPECT_EQ(reader.Text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(PlainReader(folder.path() + "other.db").Count(kTables - 1), "1");
}

// A failed sync of a log, by a commit made durable at once or by a
// checkpoint, stops the process with the log named: the next sync could
// succeed over pages the kernel dropped. A failed sync of the database file
// leaves its pages in the log, and stops nothing.
TEST(SqliteLogWriteBufferTest, AFailedSyncOfALogStopsTheProcess) {
  struct Case {
    const char* name;
    const char* synced_at;  // the commit's setting
    const char* fails;      // the file whose syncs fail
    bool stops;
  } cases[] = {
      {"a commit at FULL", "FULL", ".db-wal", true},
      {"a checkpoint", "NORMAL", ".db-wal", true},
      {"a checkpoint's sync of the database", "NORMAL", ".db", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    const std::string path = folder.path() + "queue.db";
    CSqliteDatabase db;
    OpenLogged(&db, path);
    ASSERT_TRUE(db.Execute(std::string("PRAGMA synchronous = ") + c.synced_at + ";").ok());
    std::vector<std::string> stops;
    platform::ScopedFailStop stop([&](const std::string& cause) { stops.push_back(cause); });
    platform::ScopedUnsyncedChanges syncs(
        [&](const std::string& synced) { return synced.ends_with(std::string("queue") + c.fails); });
    platform::Status committed = InsertEverywhere(&db, 1, "row");
    platform::Status checkpointed = db.Execute("PRAGMA wal_checkpoint(FULL);");
    EXPECT_FALSE(committed.ok() && checkpointed.ok());
    EXPECT_EQ(!stops.empty(), c.stops);
    for (const std::string& cause : stops) {
      EXPECT_NE(cause.find(path + "-wal"), std::string::npos) << cause;
    }
  }
}

// A process killed at any moment keeps every commit that returned, whole.
TEST(SqliteLogWriteBufferTest, EveryReturnedCommitSurvivesKill9) {
  TestFolder folder;
  const std::string path = folder.path() + "a.db";
  for (int round = 0; round < 3; ++round) {
    const int64_t first = 1000000 * (round + 1);
    ReportingChild child([&](int report) {
      CSqliteDatabase db;
      OpenLogged(&db, path);
      for (int64_t n = first;; ++n) {
        if (!InsertEverywhere(&db, n, std::string(200, 'a' + round)).ok()) _exit(1);
        (void)!write(report, &n, sizeof n);
      }
    });
    ASSERT_TRUE(child.started());
    int64_t last = 0;
    for (int seen = 0; seen < 100 + 150 * round; ++seen) ASSERT_TRUE(child.Read(&last, sizeof last));
    ASSERT_TRUE(child.KillAndWait());

    PlainReader reader(path);
    ASSERT_EQ(reader.Text("PRAGMA integrity_check"), "ok");
    const std::string kept = reader.Text("SELECT count(*) FROM t0 WHERE k BETWEEN " +
                                         std::to_string(first) + " AND " + std::to_string(last));
    EXPECT_EQ(kept, std::to_string(last - first + 1)) << "round " << round;
    // Transactions are whole: every table holds as many rows as the first.
    for (int t = 1; t < kTables; ++t) EXPECT_EQ(reader.Count(t), reader.Count(0)) << t;
  }
}

}  // namespace
