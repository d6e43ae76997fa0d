/*
 * Exercises the SQLite wrapper on real files in a test folder. The fixture opens a database and
 * creates table t, and most tests then write through Execute or ExecuteKept and read back through
 * Query, HasRow, Step and FreeResult. A new result already stands on its first row, so the read
 * loops look at the row before they step. Further wrappers serve to look at the same file from a
 * second connection, to try a closed or unreadable database, and to share one wrapper between
 * threads.
 */
#include "common/sqlite_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "testing/held_write_lock.h"
#include "testing/test_folder.h"

namespace {

class SqliteDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EXPECT_TRUE(db_.Open(dir_ + "test.db").ok());
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an open
    // database with an empty t.
    ASSERT_TRUE(db_.IsOpen());
    ASSERT_TRUE(db_.Execute("CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT, n INTEGER);").ok());
  }
  // Keys of t in insertion order, read until the last step finds no row.
  std::vector<std::string> Keys(CSqliteDatabase& db) {
    std::vector<std::string> keys;
    // A failed query becomes a null pointer here and then an empty list, so an empty answer alone
    // does not prove that t could be read.
    std::unique_ptr<SqlQueryResult> result =
        db.Query("SELECT k FROM t ORDER BY rowid;").value_or(nullptr);
    if (!result) return keys;
    for (; result->HasRow(); result->Step()) keys.push_back(result->ColumnText(0));
    db.FreeResult(std::move(result));
    return keys;
  }

  // Members are destroyed in reverse order, so db_ closes its connection before folder_ goes. dir_
  // comes after folder_ because it is bound to that object's path.
  TestFolder folder_;
  const std::string& dir_ = folder_.path();
  CSqliteDatabase db_;
};

TEST_F(SqliteDatabaseTest, OpenCreatesAnOwnerOnlyFileAndIgnoresASecondOpen) {
  struct stat st;
  ASSERT_EQ(stat((dir_ + "test.db").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_TRUE(db_.Open(dir_ + "other.db").ok());
  // Open returns ok before it looks at the path while a database is open, so no second file may
  // appear.
  EXPECT_EQ(stat((dir_ + "other.db").c_str(), &st), -1);
  ASSERT_TRUE(db_.Execute("INSERT INTO t VALUES ('kept', 'v', 1);").ok());

  // A second wrapper on the existing file sees the rows the first one wrote.
  CSqliteDatabase again;
  EXPECT_TRUE(again.Open(dir_ + "test.db").ok());
  ASSERT_TRUE(again.IsOpen());
  EXPECT_EQ(Keys(again), std::vector<std::string>{"kept"});
}

TEST_F(SqliteDatabaseTest, FailedOpenLeavesTheWrapperClosed) {
  CSqliteDatabase closed;
  // The parent folder does not exist, so SQLite cannot create the file and the open fails with the
  // path kept in the status.
  platform::Status opened = closed.Open(dir_ + "no/such/folder.db");
  EXPECT_TRUE(opened.IsNotFound()) << opened.ToString();
  EXPECT_EQ(opened.path(), dir_ + "no/such/folder.db");
  EXPECT_FALSE(closed.IsOpen());
  // Both calls must stop at the check for an open database, before they use the null connection.
  EXPECT_FALSE(closed.Query("SELECT 1;").ok());
  EXPECT_FALSE(closed.Execute("CREATE TABLE x (a TEXT);").ok());
  // Callers may hand back the null pointer they got from a failed query.
  closed.FreeResult(nullptr);
}

TEST_F(SqliteDatabaseTest, SelectOverAnEmptyTableReadsAsNull) {
  std::unique_ptr<SqlQueryResult> result = db_.Query("SELECT * FROM t;").value_or(nullptr);
  ASSERT_NE(result, nullptr);
  // The column count comes from the prepared statement, so it is 3 even though no row was found.
  EXPECT_EQ(result->column_count(), 3);
  EXPECT_FALSE(result->HasRow());
  EXPECT_EQ(result->ColumnType(0), SQLITE_NULL);
  EXPECT_EQ(result->ColumnText(0), "");
  EXPECT_EQ(result->ColumnInt64(2), 0);
  EXPECT_FALSE(result->Step());
  db_.FreeResult(std::move(result));

  result = db_.Query("DELETE FROM t;").value_or(nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->column_count(), 0);
  db_.FreeResult(std::move(result));
}

TEST_F(SqliteDatabaseTest, ColumnsAreFoundByTheFirstOfTheirName) {
  ASSERT_TRUE(db_.Execute("INSERT INTO t VALUES ('key', 'value', 7);").ok());
  // The columns are K, k, v and n, numbered 0 to 3. The first one holds t's n but goes by its
  // alias, so a search for "n" passes over it and finds 3.
  std::unique_ptr<SqlQueryResult> result = db_.Query("SELECT n AS K, t.* FROM t;").value_or(nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->ColumnIndex("k"), 0);  // before t's own k, in either ASCII case
  EXPECT_EQ(result->ColumnIndex("V"), 2);
  EXPECT_EQ(result->ColumnIndex("n"), 3);
  EXPECT_EQ(result->ColumnText(result->ColumnIndex("v")), "value");
  EXPECT_EQ(result->ColumnIndex("missing"), -1);
  // The -1 for an unknown name can go straight into a column read, which treats it as out of range
  // and answers null.
  EXPECT_EQ(result->ColumnType(result->ColumnIndex("missing")), SQLITE_NULL);
  db_.FreeResult(std::move(result));
}

TEST_F(SqliteDatabaseTest, PrimaryKeyViolationIsAnExistsFailureAndChangesNothing) {
  ASSERT_TRUE(db_.Execute("INSERT INTO t VALUES (?, ?, ?);", {"key", "first", int64_t{1}}).ok());
  // The insert is prepared and bound without trouble; the duplicate key only shows when the
  // statement is stepped.
  EXPECT_TRUE(
      db_.Execute("INSERT INTO t VALUES (?, ?, ?);", {"key", "second", int64_t{2}}).IsExists());
  std::unique_ptr<SqlQueryResult> result = db_.Query("SELECT v, n FROM t;").value_or(nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->ColumnText(0), "first");
  EXPECT_EQ(result->ColumnInt64(1), 1);
  EXPECT_FALSE(result->Step());
  db_.FreeResult(std::move(result));
}

TEST_F(SqliteDatabaseTest, ExecuteReportsAFailedStepWithItsReason) {
  ASSERT_TRUE(db_.Execute("INSERT INTO t VALUES ('key', 'first', 1);").ok());
  platform::Status duplicate = db_.Execute("INSERT INTO t VALUES ('key', 'second', 2);");
  EXPECT_TRUE(duplicate.IsExists()) << duplicate.ToString();
  // The operation quotes the statement only as far as its table name, so the inserted values do
  // not appear in it.
  EXPECT_EQ(duplicate.operation(), "step \"INSERT INTO t\"");
  EXPECT_EQ(duplicate.path(), dir_ + "test.db");
  platform::Status typo = db_.Execute("SELEC 1;");
  EXPECT_FALSE(typo.ok());
  // The misspelt word is refused while the statement is being prepared, so nothing was run; the
  // reason is in the text and not in the code.
  EXPECT_EQ(typo.code(), 0);
  EXPECT_NE(typo.ToString().find("syntax error"), std::string::npos) << typo.ToString();
  EXPECT_EQ(Keys(db_), std::vector<std::string>{"key"});
}

// Only a missing table reads as not found: a database held by another
// connection or not a database at all keeps its own kind.
TEST_F(SqliteDatabaseTest, FailuresKeepTheirKind) {
  using Kind = platform::Status::Kind;
  EXPECT_EQ(db_.Execute("INSERT INTO missing VALUES (1);").kind(), Kind::kNotFound);
  EXPECT_EQ(db_.Execute("SELEC 1;").kind(), Kind::kFailed);

  {
    // The inner block limits the life of this lock to the one insert that has to meet it.
    HeldWriteLock other(dir_ + "test.db");
    EXPECT_EQ(db_.Execute("INSERT INTO t VALUES ('k', 'v', 1);").kind(), Kind::kBusy);
  }

  ASSERT_TRUE(platform::ReplaceFileAtomically(dir_ + "garbage.db", std::string(4096, 'x')).ok());
  CSqliteDatabase garbage;
  // SQLite does not read the file's content when it opens it, so the open succeeds and the damage
  // is first reported by the statement below.
  ASSERT_TRUE(garbage.Open(dir_ + "garbage.db").ok());
  EXPECT_EQ(garbage.Execute("CREATE TABLE a (x TEXT);").kind(), Kind::kCorruption);
}

TEST_F(SqliteDatabaseTest, TransactionsCommitWholeOrRollBackWhole) {
  ASSERT_TRUE(db_.Execute("INSERT INTO t VALUES ('old', 'v', 1);").ok());
  auto rewrite = [&](const char* new_key) {
    // RunInTransaction holds the wrapper's lock while the work runs, and the Execute calls inside
    // take it again. This relies on the lock being re-entrant.
    return db_.RunInTransaction([&] {
      platform::Status deleted = db_.Execute("DELETE FROM t WHERE k = 'old';");
      if (!deleted.ok()) return deleted;
      return db_.Execute("INSERT INTO t VALUES (?, 'v', 2);", {new_key});
    });
  };
  ASSERT_TRUE(db_.Execute("INSERT INTO t VALUES ('taken', 'v', 0);").ok());
  // The delete of 'old' succeeds and the insert then hits the existing key. The rollback must
  // bring 'old' back, in its former place in rowid order.
  EXPECT_TRUE(rewrite("taken").IsExists());
  EXPECT_EQ(Keys(db_), (std::vector<std::string>{"old", "taken"}));

  // An inner transaction that fails undoes only its own part.
  platform::Status outer = db_.RunInTransaction([&] {
    // Each level uses the same savepoint name, and SQLite resolves a name to the most recent
    // savepoint that has it. The inner rollback therefore removes 'inner' and leaves the outer
    // transaction open.
    platform::Status inner = db_.RunInTransaction([&] {
      EXPECT_TRUE(db_.Execute("INSERT INTO t VALUES ('inner', 'v', 0);").ok());
      return platform::Status::Failed("work", "", "given up");
    });
    EXPECT_FALSE(inner.ok());
    // Runs as a second nested transaction after the failed one: it replaces 'old' by 'new', and
    // the outer commit then makes that lasting.
    return rewrite("new");
  });
  EXPECT_TRUE(outer.ok()) << outer.ToString();
  EXPECT_EQ(Keys(db_), (std::vector<std::string>{"taken", "new"}));

  CSqliteDatabase closed;
  // The savepoint already fails on a closed wrapper, so the work is not called and its ok does not
  // count.
  EXPECT_FALSE(closed.RunInTransaction([] { return platform::Status::Ok(); }).ok());
}

TEST_F(SqliteDatabaseTest, StatementsThatCannotBePreparedOrBound) {
  // The first two fail in SQLite's prepare. The empty text and the comment prepare without an
  // error but yield no statement, which the wrapper turns into a failure. The last has two values
  // for one parameter, so binding the second fails before any step, and no row is inserted.
  struct Case {
    const char* statement;
    SqlParameters parameters;
  } cases[] = {
      {"SELEC k FROM t;", {}},
      {"SELECT * FROM missing;", {}},
      {"", {}},
      {"-- nothing but a comment", {}},
      {"INSERT INTO t VALUES (?, 'v', 0);", {"a", "one too many"}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(db_.Query(c.statement, c.parameters).ok()) << c.statement;
    EXPECT_FALSE(db_.Execute(c.statement, c.parameters).ok()) << c.statement;
  }
  EXPECT_TRUE(Keys(db_).empty());
}

TEST_F(SqliteDatabaseTest, OnlyTheFirstOfTwoStatementsRuns) {
  EXPECT_TRUE(
      db_.Execute("INSERT INTO t VALUES ('one', '', 0); INSERT INTO t VALUES ('two', '', 0);")
          .ok());
  // The delete matches no row, which still counts as success. Had the second statement run, t
  // would be gone and the Keys call below would return nothing.
  EXPECT_TRUE(db_.Execute("DELETE FROM t WHERE k = 'none'; DROP TABLE t;").ok());
  EXPECT_EQ(Keys(db_), std::vector<std::string>{"one"});
}

TEST_F(SqliteDatabaseTest, BoundValuesComeBackUnchanged) {
  // The quotes and the DROP TABLE text would change a statement they were pasted into; as bound
  // values they are plain data. The last text gives its length, 3 + 1 + 6 = 10, because a string
  // built from the literal alone would end at the NUL.
  const std::string texts[] = {
      "it's",
      "say \"hi\"",
      "'); DROP TABLE t; --",
      "\xC3\xA4\xE6\x97\xA5\xF0\x9F\x98\x80",  // a-umlaut, a CJK character, an emoji
      std::string("nul\0inside", 10),
  };
  // Both ends of the signed 64-bit range are included, so a trip through a narrower integer or a
  // floating-point value would show.
  const int64_t numbers[] = {INT64_MIN, -1, 0, INT64_MAX, 5};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(
        db_.Execute("INSERT INTO t VALUES (?, ?, ?);", {std::to_string(i), texts[i], numbers[i]})
            .ok());
  }
  for (int i = 0; i < 5; ++i) {
    // Looking the row up by the bound text also checks that a bound value compares equal to the
    // stored one, including the part after the NUL.
    std::unique_ptr<SqlQueryResult> result =
        db_.Query("SELECT v, n FROM t WHERE v = ?;", {texts[i]}).value_or(nullptr);
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(result->HasRow()) << i;
    EXPECT_EQ(result->ColumnType(0), SQLITE_TEXT);
    EXPECT_EQ(result->ColumnText(0), texts[i]);
    EXPECT_EQ(result->ColumnInt64(1), numbers[i]);
    db_.FreeResult(std::move(result));
  }
  EXPECT_EQ(Keys(db_).size(), 5u);
}

// Readers stop on the last step, not on an empty key, and a finished result
// never starts over.
// Kept statements are bound anew on every run and report a failed step.
TEST_F(SqliteDatabaseTest, KeptStatementsRunAgainWithNewValues) {
  // The kept-statement members are protected, so a derived type makes them public for this test.
  struct Wrapper : CSqliteDatabase {
    using CSqliteDatabase::ExecuteKept;
    using CSqliteDatabase::kMaxKeptStatements;
  } db;
  EXPECT_FALSE(db.ExecuteKept("SELECT 1;").ok());  // not open yet
  ASSERT_TRUE(db.Open(dir_ + "test.db").ok());
  const char insert[] = "INSERT INTO t (k, n) VALUES (?1, ?2);";
  EXPECT_TRUE(db.ExecuteKept(insert, {std::string("a"), int64_t{1}}).ok());
  EXPECT_TRUE(db.ExecuteKept(insert, {std::string("b"), int64_t{2}}).ok());
  // The failed step must still be followed by a reset, or the same statement could not take new
  // values on the next line.
  EXPECT_TRUE(db.ExecuteKept(insert, {std::string("a"), int64_t{3}}).IsExists());  // key taken
  // Resetting a statement keeps its bindings, so unless they are cleared as well, this row would
  // take over the 3 from the run before.
  EXPECT_TRUE(db.ExecuteKept(insert, {std::string("c")}).ok());  // ?2 unbound again: null
  platform::Status typo = db.ExecuteKept("SELEC 1;", {});
  EXPECT_FALSE(typo.ok());
  EXPECT_FALSE(typo.IsExists());
  EXPECT_EQ(Keys(db), (std::vector<std::string>{"a", "b", "c"}));
  // More statements than are kept at once: each still runs, first ones again.
  for (size_t i = 0; i <= db.kMaxKeptStatements + 1; ++i) {
    // The number is part of the text, so every round is a new statement: 1026 of them against a
    // bound of 1024. With insert already kept, i = 1022 fills the store, and i = 1023 empties it
    // before it is kept itself.
    std::string one = "INSERT INTO t (k, n) VALUES (?1, " + std::to_string(i) + ");";
    ASSERT_TRUE(db.ExecuteKept(one, {"many" + std::to_string(i)}).ok()) << i;
  }
  // insert was dropped when the store was emptied, so it is prepared again here.
  EXPECT_TRUE(db.ExecuteKept(insert, {std::string("d"), int64_t{4}}).ok());
  // The rows a, b, c and d, plus one for each i from 0 to 1025: 4 + 1024 + 2 = 1030.
  EXPECT_EQ(Keys(db).size(), 4 + db.kMaxKeptStatements + 2);
  std::unique_ptr<SqlQueryResult> row =
      db.Query("SELECT n FROM t WHERE k = 'c';").value_or(nullptr);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->ColumnType(0), SQLITE_NULL);
  db.FreeResult(std::move(row));
}

TEST_F(SqliteDatabaseTest, RowsEndWithTheLastStepNotWithAnEmptyColumn) {
  for (const char* key : {"a", "", "c"}) {
    ASSERT_TRUE(db_.Execute("INSERT INTO t (k) VALUES (?);", {key}).ok());
  }
  EXPECT_EQ(Keys(db_), (std::vector<std::string>{"a", "", "c"}));

  std::unique_ptr<SqlQueryResult> result = db_.Query("SELECT k FROM t;").value_or(nullptr);
  ASSERT_NE(result, nullptr);
  // The query already stands on row one, so two steps reach rows two and three and the third finds
  // the end. The fourth must stay false, where a bare SQLite step would begin again at row one.
  EXPECT_TRUE(result->Step());
  EXPECT_TRUE(result->Step());
  EXPECT_FALSE(result->Step());
  EXPECT_FALSE(result->Step());
  EXPECT_FALSE(result->HasRow());
  EXPECT_EQ(result->ColumnText(0), "");
  EXPECT_EQ(result->ColumnText(-1), "");
  db_.FreeResult(std::move(result));
}

// A new database stores text as UTF-16LE and compares it byte by byte, so
// U+0101 (01 01) < U+1F600 (3D D8 ..) < "a" (61 00) < U+FF61 (61 FF); in
// UTF-8 the order would be a, U+0101, U+FF61, U+1F600.
TEST_F(SqliteDatabaseTest, TextsSortByTheirUtf16LeBytes) {
  std::unique_ptr<SqlQueryResult> encoding = db_.Query("PRAGMA encoding;").value_or(nullptr);
  ASSERT_NE(encoding, nullptr);
  EXPECT_EQ(encoding->ColumnText(0), "UTF-16le");
  db_.FreeResult(std::move(encoding));

  const std::string a = "a", a_macron = "\xC4\x81", emoji = "\xF0\x9F\x98\x80",
                    halfwidth_stop = "\xEF\xBD\xA1";
  // Inserted in an order that differs from both the UTF-16LE and the UTF-8 order, so rows returned
  // as inserted cannot pass.
  for (const std::string& key : {a, halfwidth_stop, emoji, a_macron}) {
    ASSERT_TRUE(db_.Execute("INSERT INTO t (k) VALUES (?);", {key}).ok());
  }
  std::vector<std::string> sorted;
  std::unique_ptr<SqlQueryResult> result =
      db_.Query("SELECT k FROM t ORDER BY k ASC;").value_or(nullptr);
  ASSERT_NE(result, nullptr);
  for (; result->HasRow(); result->Step()) sorted.push_back(result->ColumnText(0));
  db_.FreeResult(std::move(result));
  EXPECT_EQ(sorted, (std::vector<std::string>{a_macron, emoji, a, halfwidth_stop}));
}

TEST_F(SqliteDatabaseTest, ConcurrentUseOfOneWrapper) {
  constexpr int kThreads = 8;
  constexpr int kRowsPerThread = 100;
  CSqliteDatabase shared;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      // All threads open the same wrapper. The first one in creates the connection and the others
      // find it open and get ok, so they share one connection.
      EXPECT_TRUE(shared.Open(dir_ + "shared.db").ok());
      EXPECT_TRUE(
          shared.Execute("CREATE TABLE IF NOT EXISTS q (k TEXT PRIMARY KEY, n INTEGER);").ok());
      for (int i = 0; i < kRowsPerThread; ++i) {
        // Thread number and row number together, such as "3-17", keep the keys distinct, so no
        // insert can meet a duplicate.
        std::string key = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(shared.Execute("INSERT INTO q VALUES (?, ?);", {key, int64_t{i}}).ok());
        // Read back outside the wrapper's lock while other threads write.
        std::unique_ptr<SqlQueryResult> result =
            shared.Query("SELECT n FROM q WHERE k = ?;", {key}).value_or(nullptr);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->ColumnInt64(0), i);
        // The key is unique, so there is no second row, whatever the other threads have inserted.
        EXPECT_FALSE(result->Step());
        shared.FreeResult(std::move(result));
      }
    });
  }
  // All threads must be done before the count, which is 8 * 100 = 800 when no insert was lost.
  for (std::thread& thread : threads) thread.join();

  std::unique_ptr<SqlQueryResult> count = shared.Query("SELECT COUNT(*) FROM q;").value_or(nullptr);
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->ColumnInt64(0), kThreads * kRowsPerThread);
  shared.FreeResult(std::move(count));
}

}  // namespace
