// Tests of CSettingsDatabase: the tables it makes and the older file it brings up to date.
#include "host/settings_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testing/test_folder.h"

namespace {

// What a stock SQLite reader finds in the file: one "name: sql" per table.
std::vector<std::string> Schema(const std::string& path) {
  std::vector<std::string> tables;
  sqlite3* raw = nullptr;
  // Opened read-only, so a missing file is an error and is not created by the look itself.
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, "SELECT name, sql FROM sqlite_master WHERE type = 'table';", -1,
                       &statement, nullptr);
    // A failed prepare leaves the statement null, which skips the loop and gives an empty list for
    // the caller's comparison to report.
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      // The column texts belong to the statement and last only until its next step, so they are
      // copied into a string at once.
      tables.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) +
                       ": " + reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    }
    // Must come before the close: sqlite3_close refuses a connection that still has an unfinalized
    // statement.
    sqlite3_finalize(statement);
  }
  // Also needed after a failed open, which can still hand back a handle to release.
  sqlite3_close(raw);
  return tables;
}

TEST(SettingsDatabaseTest, CreatesTheFourTablesInAnOwnerOnlyFile) {
  TestFolder folder;
  CSettingsDatabase db;
  ASSERT_TRUE(db.Initialize(folder.path(), "zavs.db").ok());
  // Compares the tables in the order of their creation, the users' tables first, and to the
  // letter, so a changed column or even changed spacing in a statement fails here. SQLite stores
  // the statements without their IF NOT EXISTS.
  EXPECT_EQ(Schema(folder / "zavs.db"),
            (std::vector<std::string>{
                "users: CREATE TABLE users (Guid TEXT PRIMARY KEY, AccessId TEXT, "
                "FriendlyName TEXT, Description TEXT, FriendlyPass TEXT, StorageFolder TEXT, "
                "StrFlags TEXT, Paused INTEGER, BandwidthLimit INTEGER, BandwidthRange INTEGER, "
                "StorageLimit INTEGER, CreateDate INTEGER, IntFlags INTEGER, SyncGroup TEXT)",
                "userstats: CREATE TABLE userstats (Guid TEXT PRIMARY KEY, LastWriteAccess "
                "INTEGER, BandwidthLimitUsed INTEGER, StorageUsed INTEGER, NextCycleDate "
                "INTEGER, BW0 INTEGER, BW1 INTEGER, BW2 INTEGER, BW3 INTEGER, BW4 INTEGER, "
                "BW5 INTEGER, BW6 INTEGER, BW7 INTEGER, BW8 INTEGER, BW9 INTEGER, BW10 INTEGER, "
                "BW11 INTEGER, BW12 INTEGER, ST0 INTEGER, ST1 INTEGER, ST2 INTEGER, ST3 INTEGER, "
                "ST4 INTEGER, ST5 INTEGER, ST6 INTEGER, ST7 INTEGER, ST8 INTEGER, ST9 INTEGER, "
                "ST10 INTEGER, ST11 INTEGER, ST12 INTEGER)",
                "iprangefilters: CREATE TABLE iprangefilters (StartIPAddress TEXT, "
                "EndIPAddress INTEGER, Type INTEGER)",
                "syncgroups: CREATE TABLE syncgroups (Guid TEXT PRIMARY KEY, FriendlyName TEXT, "
                "StorageFolder TEXT)",
            }));
  struct stat st;
  ASSERT_EQ(stat((folder / "zavs.db").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type; 0600 is reading and writing for
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SettingsDatabaseTest, ReopeningKeepsRowsAndAddsTheGroupColumnOnce) {
  TestFolder folder;
  {
    // A file from before sync groups existed.
    CSqliteDatabase old;
    EXPECT_TRUE(old.Open(folder / "zavs.db").ok());
    // Thirteen columns, the last being IntFlags; SyncGroup is the one that Initialize has to add.
    ASSERT_TRUE(
        old.Execute("CREATE TABLE users (Guid TEXT PRIMARY KEY, AccessId TEXT, FriendlyName TEXT, "
                    "Description TEXT, FriendlyPass TEXT, StorageFolder TEXT, StrFlags TEXT, "
                    "Paused INTEGER, BandwidthLimit INTEGER, BandwidthRange INTEGER, "
                    "StorageLimit INTEGER, CreateDate INTEGER, IntFlags INTEGER);")
            .ok());
    // This row shows that the table is extended in place and not made anew.
    ASSERT_TRUE(old.Execute("INSERT INTO users (Guid, FriendlyName) VALUES ('g', 'kept');").ok());
  }
  // The first opening adds the column; the second finds it there and must neither fail nor add
  // another.
  for (int opening = 0; opening < 2; ++opening) {
    CSettingsDatabase db;
    ASSERT_TRUE(db.Initialize(folder.path(), "zavs.db").ok());
    // A failed query becomes null, which the next check catches before the row is used.
    std::unique_ptr<SqlQueryResult> row = db.Query("SELECT * FROM users;").value_or(nullptr);
    ASSERT_NE(row, nullptr);
    // The 13 old columns and SyncGroup, after both openings.
    EXPECT_EQ(row->column_count(), 14);
    // Columns count from 0, so 2 is FriendlyName. The first row can be read without a Step; the
    // Step below then finds no second one.
    EXPECT_EQ(row->ColumnText(2), "kept");
    EXPECT_FALSE(row->Step());
    // The result goes back to the database while `db` still exists, before the end of this pass
    // destroys it.
    db.FreeResult(std::move(row));
  }
}

TEST(SettingsDatabaseTest, AFolderThatCannotHoldTheFileLeavesItClosed) {
  TestFolder folder;
  CSettingsDatabase db;
  // The folder "missing/" was never made, and Initialize does not make it, so the open fails
  // before any table statement runs.
  EXPECT_FALSE(db.Initialize(folder / "missing/", "zavs.db").ok());
  // A query on the database left closed reports an error and returns no result.
  EXPECT_FALSE(db.Query("SELECT * FROM users;").ok());
}

}  // namespace
