/*
 * Runs result codes through SqliteFailure with no connection, so errnos come from its fallbacks
 * and text from sqlite3_errstr, and checks the Status that comes back.
 */
#include "common/sqlite_failure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>

namespace {

TEST(SqliteFailureTest, ResultCodesKeepTheirKindAndErrno) {
  using Kind = platform::Status::Kind;
  // Extended codes are matched by their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is
  // 5, SQLITE_BUSY. Constraints also need the whole code, which tells a duplicate key from a NOT
  // NULL failure.
  struct Case {
    int rc;
    Kind kind;
    int code;  // the errno the failure carries; 0 for SQLite's own text
  } cases[] = {
      {SQLITE_FULL, Kind::kNoSpace, ENOSPC},
      {SQLITE_NOMEM, Kind::kOutOfMemory, ENOMEM},
      {SQLITE_IOERR_WRITE, Kind::kIOError, EIO},
      {SQLITE_CANTOPEN, Kind::kIOError, EIO},
      {SQLITE_CONSTRAINT_PRIMARYKEY, Kind::kExists, EEXIST},
      {SQLITE_CONSTRAINT_UNIQUE, Kind::kExists, EEXIST},
      {SQLITE_CONSTRAINT_NOTNULL, Kind::kFailed, 0},
      {SQLITE_BUSY, Kind::kBusy, 0},
      {SQLITE_BUSY_SNAPSHOT, Kind::kBusy, 0},
      {SQLITE_LOCKED, Kind::kBusy, 0},
      {SQLITE_READONLY, Kind::kReadOnly, 0},
      {SQLITE_CORRUPT, Kind::kCorruption, 0},
      {SQLITE_NOTADB, Kind::kCorruption, 0},
      {SQLITE_ERROR, Kind::kFailed, 0},
  };
  for (const Case& c : cases) {
    platform::Status status =
        SqliteFailure(nullptr, c.rc, "step", "INSERT INTO users (Guid) VALUES (?);", "/d/zavs.db");
    EXPECT_EQ(status.kind(), c.kind) << c.rc;
    EXPECT_EQ(status.code(), c.code) << c.rc;
    // The third space ends the statement's head, so the column list stays out.
    EXPECT_EQ(status.operation(), "step \"INSERT INTO users\"");
    EXPECT_EQ(status.path(), "/d/zavs.db");
  }
  EXPECT_TRUE(SqliteFailure(nullptr, SQLITE_FULL, "step", "COMMIT;", "/d").IsNoSpace());
  // Here the semicolon ends the head, before any space.
  EXPECT_EQ(SqliteFailure(nullptr, SQLITE_BUSY, "step", "COMMIT;", "/d").ToString(),
            "step \"COMMIT\" /d: database is locked");
}

}  // namespace
