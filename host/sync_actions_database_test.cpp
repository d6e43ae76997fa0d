/*
 * These tests run a real SQLite file in a temporary folder through CSyncActionsDatabase and check
 * what its callers can count on. An action is added to its user's table, read back in SyncId
 * order, tagged with a transaction id as it is handed out, and deleted once that transaction is
 * acknowledged. The fixture opens the database and makes one user's table before each of its
 * tests. Rename intents and settled renames are checked beside the queues, several times through a
 * second connection to the same file, to show that the state lives on disk and not in the object.
 */
#include "host/sync_actions_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "testing/reporting_child.h"
#include "testing/test_folder.h"

namespace {

const std::string kUser = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
const std::string kOther = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// Sets just the key, the type and the source; the other members keep what SyncAction's constructor
// gives them. SyncId and FileId together form the primary key, so tests vary these two to get
// separate rows.
SyncAction Action(const std::string& sync_id, const std::string& file_id,
                  const std::string& source = "folder\\file.txt") {
  SyncAction action;
  action.ActionType = SAT_FileStored;
  action.SyncId = sync_id;
  action.FileId = file_id;
  action.SourceName = source;
  return action;
}

class SyncActionsDatabaseTest : public ::testing::Test {
 protected:
  // ASSERT stops a test here if the file or the table can't be made. Only kUser gets a table;
  // kOther has none until a test creates it, and some tests rely on that.
  void SetUp() override {
    ASSERT_TRUE(db_.Initialize(folder_.path(), "syncactions.db").ok());
    ASSERT_TRUE(db_.CreateUserTable(kUser).ok());
  }

  // Hands out up to `limit` actions, tagging them when a transaction id is given.
  std::vector<SyncAction> Deliver(const std::string& user, const std::string* transaction,
                                  size_t limit = 50) {
    std::vector<SyncAction> actions;
    // A failed query becomes a null pointer, for which ReadNextAction returns false, so the result
    // is then an empty list and not a crash.
    std::unique_ptr<SqlQueryResult> query = db_.QueryActions(user).value_or(nullptr);
    SyncAction action;
    // The limit has to be tested before the read: ReadNextAction tags the row it returns, so the
    // other order would tag one row more than is handed out.
    while (actions.size() < limit && db_.ReadNextAction(query.get(), user, transaction, &action)) {
      actions.push_back(action);
    }
    // Ownership of the result goes back to the database, also when the query failed and the
    // pointer is null.
    db_.FreeResult(std::move(query));
    return actions;
  }

  // "SyncId/FileId/TransactionId" of every row, in SyncId order.
  std::vector<std::string> Rows(const std::string& user) {
    std::vector<std::string> rows;
    std::unique_ptr<SqlQueryResult> query = db_.QueryActions(user).value_or(nullptr);
    // A fresh query already stands on its first row, so HasRow is asked before the first Step.
    // Column 11, counted from zero, is TransactionId, and a NULL there is shown as "-" to tell an
    // untagged row from one tagged with empty text.
    for (; query && query->HasRow(); query->Step()) {
      rows.push_back(query->ColumnText(0) + "/" + query->ColumnText(1) + "/" +
                     (query->ColumnType(11) == SQLITE_NULL ? "-" : query->ColumnText(11)));
    }
    db_.FreeResult(std::move(query));
    return rows;
  }

  TestFolder folder_;
  CSyncActionsDatabase db_;
};

TEST_F(SyncActionsDatabaseTest, TableNamesComeOnlyFromLowerCaseGuids) {
  // The name is "u" followed by the id with its dashes turned into underscores, so it never starts
  // with a digit.
  EXPECT_EQ(CSyncActionsDatabase::GetUserTableName(kUser),
            "u0f1e2d3c_4b5a_4968_8776_a5b4c3d2e1f0");
  // Each entry breaks the form in one way: empty, upper case, braces, one digit short, a trailing
  // space, SQL text, a NUL byte at the end, underscores for dashes. The NUL case needs the
  // explicit length 37, since a plain literal would end after 36 characters and be the valid id.
  const std::string refused[] = {
      "",
      "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0",
      "{0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0}",
      "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f",
      "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0 ",
      "x]; DROP TABLE [u0f1e2d3c_4b5a_4968_8776_a5b4c3d2e1f0",
      std::string("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0\0", 37),
      "0f1e2d3c_4b5a_4968_8776_a5b4c3d2e1f0",
  };
  for (const std::string& id : refused) {
    // An empty name means refused, and every call that takes a user id must then fail as well
    // instead of building a statement around it.
    EXPECT_EQ(CSyncActionsDatabase::GetUserTableName(id), "") << id;
    EXPECT_FALSE(db_.CreateUserTable(id).ok()) << id;
    EXPECT_FALSE(db_.AddAction(id, Action("1", "f")).ok()) << id;
    EXPECT_FALSE(db_.QueryActions(id).ok()) << id;
    EXPECT_FALSE(db_.DeleteTransaction(id, "t").ok()) << id;
    EXPECT_FALSE(db_.DropUserTable(id).ok()) << id;
  }
  // The real table is still there, empty and usable, so none of the refused ids, the one with DROP
  // TABLE included, touched it.
  EXPECT_TRUE(Rows(kUser).empty());
  EXPECT_TRUE(db_.AddAction(kUser, Action("1", "f")).ok());
  EXPECT_EQ(Rows(kUser).size(), 1u);
}

TEST_F(SyncActionsDatabaseTest, AStockReaderSeesTheTableLayoutAndTheFileIsOwnerOnly) {
  // A plain SQLite connection reads the file while db_ still has it open, so the check doesn't
  // lean on the class it tests.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2((folder_.path() + "syncactions.db").c_str(), &raw,
                            SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  // The pattern leaves out SQLite's own index entries, whose names start with "sqlite_", and the
  // rename intents table, so the first row is the user's table.
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT name, sql FROM sqlite_master WHERE name LIKE 'u%';",
                               -1, &statement, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
               "u0f1e2d3c_4b5a_4968_8776_a5b4c3d2e1f0");
  // SQLite keeps the CREATE statement's text as it was given, so column order, spacing and the
  // primary key all count here. Rows() depends on this order for its column numbers.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
               "CREATE TABLE [u0f1e2d3c_4b5a_4968_8776_a5b4c3d2e1f0] (SyncId TEXT, FileId TEXT, "
               "ActionType INTEGER, SourceName TEXT, TargetName TEXT, Filesize INTEGER, "
               "CreateDate INTEGER, AccessDate INTEGER, ModifyDate INTEGER, Hash TEXT, "
               "MetaData TEXT, TransactionId TEXT, Flags INTEGER, PRIMARY KEY (SyncId, FileId))");
  // The statement must be finalized first; sqlite3_close refuses to close a connection that still
  // has one.
  sqlite3_finalize(statement);
  sqlite3_close(raw);

  struct stat st;
  ASSERT_EQ(stat((folder_.path() + "syncactions.db").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SyncActionsDatabaseTest, ValuesComeBackUnchanged) {
  SyncAction stored;
  stored.ActionType = SAT_FileRenamed;
  // The length 19 takes in the NUL byte and the "x" after it. Text bound or read as a C string
  // would come back two bytes shorter.
  stored.SourceName = std::string("it's \"old\"\\na\xC3\xAFve\0x", 19);
  // The quote and parenthesis would end a value pasted into SQL text, so this comes back intact
  // only if it is treated as data.
  stored.TargetName = "\xE6\x97\xA5\\'); DROP TABLE x; --";
  stored.SyncId = "client's id";
  stored.FileId = "fid";
  // SQLite integers are signed 64-bit. UINT64_MAX and the 2^63 below don't fit as positive
  // numbers, so they have to survive the way to a signed value and back bit for bit.
  stored.Filesize = UINT64_MAX;
  stored.CreateDate = uint64_t{1} << 63;
  stored.AccessDate = 0;
  stored.ModifyDate = 133'000'000'000'000'000;
  stored.Hash = "h";
  stored.MetaData = "m";
  stored.Flags = 5;
  ASSERT_TRUE(db_.AddAction(kUser, stored).ok());

  std::vector<SyncAction> read = Deliver(kUser, nullptr);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].ActionType, SAT_FileRenamed);
  EXPECT_EQ(read[0].SourceName, stored.SourceName);
  EXPECT_EQ(read[0].TargetName, stored.TargetName);
  EXPECT_EQ(read[0].SyncId, stored.SyncId);
  EXPECT_EQ(read[0].FileId, stored.FileId);
  EXPECT_EQ(read[0].Filesize, UINT64_MAX);
  EXPECT_EQ(read[0].CreateDate, uint64_t{1} << 63);
  EXPECT_EQ(read[0].ModifyDate, stored.ModifyDate);
  EXPECT_EQ(read[0].Hash, "h");
  EXPECT_EQ(read[0].MetaData, "m");
}

TEST_F(SyncActionsDatabaseTest, ADuplicateKeyCountsAsAddedAndKeepsTheFirstRow) {
  // The key is SyncId plus FileId. "second" repeats both, so it is reported as added but dropped;
  // "third" shares only the SyncId and becomes a row of its own.
  ASSERT_TRUE(db_.AddAction(kUser, Action("100", FolderActionFileId, "first")).ok());
  EXPECT_TRUE(db_.AddAction(kUser, Action("100", FolderActionFileId, "second")).ok());
  EXPECT_TRUE(db_.AddAction(kUser, Action("100", "another fid", "third")).ok());
  std::vector<std::string> sources;
  for (const SyncAction& action : Deliver(kUser, nullptr)) sources.push_back(action.SourceName);
  // Sorted because the two rows share a SyncId, and the test assumes no order between them.
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (std::vector<std::string>{"first", "third"}));
}

TEST_F(SyncActionsDatabaseTest, DeliveryTagsRowsInOrderAndAcknowledgementDeletesOnlyItsTag) {
  // Added out of order on purpose, so the ascending order seen below comes from the query and not
  // from the order of insertion.
  for (const char* id : {"300", "100", "200"})
    ASSERT_TRUE(db_.AddAction(kUser, Action(id, "f")).ok());
  const std::string first = "t1", second = "t2";

  // The limit of 2 leaves 300 unread, and an unread row must stay untagged.
  std::vector<SyncAction> handed = Deliver(kUser, &first, 2);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].SyncId, "100");
  EXPECT_EQ(handed[1].SyncId, "200");
  EXPECT_EQ(Rows(kUser), (std::vector<std::string>{"100/f/t1", "200/f/t1", "300/f/-"}));

  // Handed out again under t2: that row no longer belongs to t1.
  ASSERT_EQ(Deliver(kUser, &second, 1).size(), 1u);
  // Row 050 sorts before everything delivered so far but was never handed out. Deleting t1
  // therefore has to go by tag and not by "up to the last id": it removes 200 alone, keeping 050
  // (no tag), 100 (now t2) and 300 (no tag).
  ASSERT_TRUE(db_.AddAction(kUser, Action("050", "f")).ok());
  EXPECT_TRUE(db_.DeleteTransaction(kUser, first).ok());
  EXPECT_EQ(Rows(kUser), (std::vector<std::string>{"050/f/-", "100/f/t2", "300/f/-"}));

  // Acknowledging twice, or with an id nobody was given, succeeds and deletes nothing, so a
  // repeated acknowledgement does no harm.
  EXPECT_TRUE(db_.DeleteTransaction(kUser, first).ok());
  EXPECT_TRUE(db_.DeleteTransaction(kUser, "unknown").ok());
  EXPECT_EQ(Rows(kUser).size(), 3u);

  // After the last row a read returns false and tags nothing.
  std::unique_ptr<SqlQueryResult> query = db_.QueryActions(kUser).value_or(nullptr);
  SyncAction action;
  // These three reads pass no transaction, so they walk to the end without changing a tag.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db_.ReadNextAction(query.get(), kUser, nullptr, &action));
  EXPECT_FALSE(db_.ReadNextAction(query.get(), kUser, &second, &action));
  EXPECT_FALSE(db_.ReadNextAction(query.get(), kUser, &second, &action));
  // A read past the end also resets the action, so the caller isn't left with the previous row's
  // values.
  EXPECT_EQ(action.SyncId, "");
  db_.FreeResult(std::move(query));
}

TEST_F(SyncActionsDatabaseTest, ADeliveryStoppingInsideARunOfOneSyncIdKeepsTheRestUnacknowledged) {
  for (const char* fid : {"a", "b", "c", "d"})
    ASSERT_TRUE(db_.AddAction(kUser, Action("same", fid)).ok());
  const std::string first = "t1", second = "t2";
  ASSERT_EQ(Deliver(kUser, &first).size(), 4u);
  // All four rows carry t1; this partial delivery moves two of them to t2. Acknowledging t2 must
  // delete just those two, although the other two have the same SyncId.
  ASSERT_EQ(Deliver(kUser, &second, 2).size(), 2u);
  EXPECT_TRUE(db_.DeleteTransaction(kUser, second).ok());
  std::vector<std::string> left = Rows(kUser);
  ASSERT_EQ(left.size(), 2u);
  // Looks at the tag alone, since which two FileIds come first is not laid down.
  for (const std::string& row : left) EXPECT_EQ(row.substr(row.size() - 2), "t1");
}

// The latest queued id a start goes on after: client ids of other forms, and
// 18 digits that name no time, may sort above it.
TEST_F(SyncActionsDatabaseTest, TheLatestTimestampIdPassesOverOtherForms) {
  // An empty queue is a success with empty text. The "?" stands in for an error, so a failed call
  // can't pass as "nothing found".
  EXPECT_EQ(db_.LatestTimestampId(kUser, "999912312359590999").value_or("?"), "");
  // Only the first two ids qualify. The third has 18 digits but month 13, the next has a letter
  // too many, then one has a digit too few, and the rest are no timestamps. "9" sorts above both
  // valid ids as text and still lies under the upper bound, so the form has to be checked, not
  // just the order.
  for (const char* id : {"202612161405090007", "202612161405090008", "202613011405090007",
                         "202612161405090009x", "20261216140509001", "9", "s", "a-client-id"}) {
    ASSERT_TRUE(db_.AddAction(kUser, Action(id, "f")).ok()) << id;
  }
  EXPECT_EQ(db_.LatestTimestampId(kUser, "999912312359590999").value_or("?"),
            "202612161405090008");
  // Up to the latest allowed, that one included.
  EXPECT_EQ(db_.LatestTimestampId(kUser, "202612161405090007").value_or("?"),
            "202612161405090007");
  // The bound lies one below the smallest valid id, so nothing is left to return.
  EXPECT_EQ(db_.LatestTimestampId(kUser, "202612161405090006").value_or("?"), "");
  // A user without a table gives NotFound, which callers can tell from the empty text of an empty
  // queue.
  EXPECT_TRUE(db_.LatestTimestampId(kOther, "999912312359590999").status().IsNotFound());
}

TEST_F(SyncActionsDatabaseTest, DroppingATableDropsItsQueuedRowsAndLeavesOthers) {
  ASSERT_TRUE(db_.CreateUserTable(kOther).ok());
  // Creating a table that exists succeeds, so callers needn't check first.
  ASSERT_TRUE(db_.CreateUserTable(kOther).ok());
  ASSERT_TRUE(db_.AddAction(kUser, Action("1", "f")).ok());
  ASSERT_TRUE(db_.AddAction(kOther, Action("1", "f")).ok());
  EXPECT_TRUE(db_.DropUserTable(kUser).ok());
  // After the drop every use of the table fails, a second drop included; adding an action doesn't
  // bring the table back.
  EXPECT_FALSE(db_.QueryActions(kUser).ok());
  EXPECT_FALSE(db_.AddAction(kUser, Action("2", "f")).ok());
  EXPECT_FALSE(db_.DropUserTable(kUser).ok());
  // Both users had a row with the same key. Each user's rows live in a table of their own, so the
  // other one stays.
  EXPECT_EQ(Rows(kOther).size(), 1u);
}

TEST_F(SyncActionsDatabaseTest, AClosedDatabaseDoesNothing) {
  CSyncActionsDatabase closed;
  // The folder "missing/" doesn't exist, so opening fails and the object stays closed for the
  // calls that follow.
  EXPECT_FALSE(closed.Initialize(folder_.path() + "missing/", "syncactions.db").ok());
  EXPECT_FALSE(closed.CreateUserTable(kUser).ok());
  EXPECT_FALSE(closed.AddAction(kUser, Action("1", "f")).ok());
  EXPECT_FALSE(closed.QueryActions(kUser).ok());
  SyncAction action;
  // Filled beforehand to show that the action is cleared even when there is no result to read
  // from.
  action.SyncId = "stale";
  EXPECT_FALSE(closed.ReadNextAction(nullptr, kUser, nullptr, &action));
  EXPECT_EQ(action.SyncId, "");
  EXPECT_FALSE(closed.DeleteTransaction(kUser, "t").ok());
  EXPECT_FALSE(closed.DropUserTable(kUser).ok());
}

// An intent is named by its user, root, source, target and type: each of them
// tells it from another. Recorded intents outlive the connection.
TEST_F(SyncActionsDatabaseTest, RenameIntentsAreKeptUntilTheOneNamedIsRemoved) {
  const RenameIntent recorded{kUser, "/s/g/", "it's/a \"b\"/", "c\xE6\x97\xA5/",
                              SAT_FileRenamed, "it's\\a \"b\"", "c\xE6\x97\xA5"};
  ASSERT_TRUE(db_.AddRenameIntent(recorded).ok());
  // An equal one replaces it, with the names it carries.
  RenameIntent again = recorded;
  // The two display names are not part of what identifies an intent, so this one takes the place
  // of the first and doesn't add a second row.
  again.source_name = "renamed";
  ASSERT_TRUE(db_.AddRenameIntent(again).ok());
  // Five copies, each then changed in one identifying field: user, root, source, target or type.
  // Each must count as a different intent.
  std::vector<RenameIntent> others(5, recorded);
  others[0].user_id = kOther;
  others[1].root = "/s/h/";
  others[2].source = "it's/a/";
  others[3].target = "c/";
  others[4].action_type = SAT_FolderRenamed;
  for (const RenameIntent& other : others) {
    // The fallback is the value the check rejects, so an error fails the test as surely as a wrong
    // answer does.
    EXPECT_FALSE(db_.HoldsRenameIntent(other).value_or(true));
    // Removing an intent that isn't held succeeds and must leave the recorded one alone.
    EXPECT_TRUE(db_.RemoveRenameIntent(other).ok());
  }
  EXPECT_TRUE(db_.HoldsRenameIntent(recorded).value_or(false));

  CSyncActionsDatabase reopened;
  ASSERT_TRUE(reopened.Initialize(folder_.path(), "syncactions.db").ok());
  platform::Result<std::vector<RenameIntent>> kept = reopened.RenameIntents();
  ASSERT_TRUE(kept.ok());
  // One row, not two, proves that the second add replaced the first.
  ASSERT_EQ(kept->size(), 1u);
  const RenameIntent& read = kept->front();
  EXPECT_EQ(std::tie(read.user_id, read.root, read.source, read.target, read.action_type,
                     read.source_name, read.target_name),
            std::tie(again.user_id, again.root, again.source, again.target, again.action_type,
                     again.source_name, again.target_name));
  // Removal names the intent with the old source_name, which is enough because names don't count.
  // The first connection then sees the removal, so it answers from the file and not from a copy in
  // memory.
  EXPECT_TRUE(reopened.RemoveRenameIntent(recorded).ok());
  EXPECT_FALSE(db_.HoldsRenameIntent(recorded).value_or(true));
  // The fallback holds one intent, so a failed call doesn't look like an empty list.
  EXPECT_TRUE(db_.RenameIntents().value_or({recorded}).empty());
}

// The start keeps one settled rename for each user, on a database made before
// the table too, until a request of that user takes it, the same rename or
// not.
TEST(SyncActionsDatabaseSettledRenameTest, OneIsKeptForEachUserUntilItIsTaken) {
  TestFolder folder;
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((folder.path() + "syncactions.db").c_str(), &raw), SQLITE_OK);
  // Built by hand with this one table, so Initialize has to cope with a table that exists and add
  // what settled renames need.
  EXPECT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE renameintents (UserId TEXT, Root TEXT, Source TEXT, "
                         "Target TEXT, ActionType INTEGER, SourceName TEXT, TargetName TEXT, "
                         "PRIMARY KEY (UserId, Root, Source, Target, ActionType));",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  const RenameIntent settled{kUser, "/s/g/", "a/", "b/", SAT_FileRenamed, "a", "b"};
  RenameIntent later = settled;
  later.target = "c/";
  RenameIntent others = settled;
  others.user_id = kOther;
  {
    // The inner scope ends this connection before the next one opens, so what is taken below was
    // read from the file.
    CSyncActionsDatabase db;
    ASSERT_TRUE(db.Initialize(folder.path(), "syncactions.db").ok());
    ASSERT_TRUE(db.RecordSettledRename(settled).ok());
    // Same user, so this replaces the first settled rename; the one for kOther is kept beside it.
    ASSERT_TRUE(db.RecordSettledRename(later).ok());
    ASSERT_TRUE(db.RecordSettledRename(others).ok());
  }
  CSyncActionsDatabase db;
  ASSERT_TRUE(db.Initialize(folder.path(), "syncactions.db").ok());
  // The stored rename is the later one, so this answer is false, yet the call uses it up. That is
  // why asking for the later one on the next line is false too.
  EXPECT_FALSE(db.TakeSettledRename(settled).value_or(true));  // the later one replaced it
  EXPECT_FALSE(db.TakeSettledRename(later).value_or(true));    // taken by the request before
  EXPECT_TRUE(db.TakeSettledRename(others).value_or(false));
  EXPECT_FALSE(db.TakeSettledRename(others).value_or(true));

  // The user is not varied here, since it selects which stored rename is looked at; the other four
  // identifying fields decide whether it matches.
  std::vector<RenameIntent> differing(4, settled);
  differing[0].root = "/s/h/";
  differing[1].source = "x/";
  differing[2].target = "x/";
  differing[3].action_type = SAT_FolderRenamed;
  for (size_t i = 0; i < differing.size(); ++i) {
    SCOPED_TRACE(i);
    // Recorded anew in every round, because the mismatched take below empties the slot and the
    // exact take after it finds nothing.
    ASSERT_TRUE(db.RecordSettledRename(settled).ok());
    EXPECT_FALSE(db.TakeSettledRename(differing[i]).value_or(true));
    EXPECT_FALSE(db.TakeSettledRename(settled).value_or(true));
  }
}

// The row must be on disk once AddAction has returned: the child is killed
// without any chance to flush or close.
TEST_F(SyncActionsDatabaseTest, AQueuedActionSurvivesAKilledProcess) {
  ReportingChild child([&](int report) {
    // The child opens its own connection instead of using db_, as SQLite connections must not be
    // carried into a forked process.
    CSyncActionsDatabase own;
    (void)own.Initialize(folder_.path(), "syncactions.db");
    // The byte is written only after AddAction has returned, so once the parent has read it, the
    // kill can't come before the row was reported as stored.
    char added = own.AddAction(kUser, Action("424242", "fid")).ok() ? 1 : 0;
    (void)!write(report, &added, 1);
  });
  ASSERT_TRUE(child.started());
  char added = 0;
  ASSERT_TRUE(child.Read(&added, 1));
  ASSERT_TRUE(child.KillAndWait());
  ASSERT_EQ(added, 1);

  CSyncActionsDatabase reopened;
  ASSERT_TRUE(reopened.Initialize(folder_.path(), "syncactions.db").ok());
  std::unique_ptr<SqlQueryResult> query = reopened.QueryActions(kUser).value_or(nullptr);
  // Checked before use: a failed query is null here and the next line would dereference it.
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->ColumnText(0), "424242");
  reopened.FreeResult(std::move(query));
}

}  // namespace
