#include "common/sqlite_failure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>

namespace {

TEST(SqliteFailureTest, ResultCodesReadAsTheirErrno) {
  struct Case {
    int rc;
    int code;  // the errno the failure carries; 0 for SQLite's own text
  } cases[] = {
      {SQLITE_FULL, ENOSPC},
      {SQLITE_NOMEM, ENOMEM},
      {SQLITE_IOERR_WRITE, EIO},
      {SQLITE_CONSTRAINT_PRIMARYKEY, EEXIST},
      {SQLITE_CONSTRAINT_UNIQUE, EEXIST},
      {SQLITE_CONSTRAINT_NOTNULL, 0},
      {SQLITE_BUSY, 0},
      {SQLITE_ERROR, 0},
  };
  for (const Case& c : cases) {
    platform::Status status =
        SqliteFailure(nullptr, c.rc, "step", "INSERT INTO users (Guid) VALUES (?);", "/d/zavs.db");
    EXPECT_EQ(status.code(), c.code) << c.rc;
    EXPECT_EQ(status.operation(), "step \"INSERT INTO users\"");
    EXPECT_EQ(status.path(), "/d/zavs.db");
  }
  EXPECT_TRUE(SqliteFailure(nullptr, SQLITE_FULL, "step", "COMMIT;", "/d").IsNoSpace());
  EXPECT_EQ(SqliteFailure(nullptr, SQLITE_BUSY, "step", "COMMIT;", "/d").ToString(),
            "step \"COMMIT\" /d: database is locked");
}

}  // namespace
