// Tests of the users' rows: what is written reads back the same whatever the
// layout of the tables in the file.
#include "host/user_rows.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "common/auto_cs_lock.h"
#include "host/stored_date.h"
#include "host/zav_master.h"
#include "testing/test_folder.h"

namespace {

using platform::ComPtr;

// Tables a file may already hold when the host opens it.
struct Layout {
  // Also becomes the suffix of the test's name, so it must stay distinct once spaces are dropped.
  const char* name;
  // Every statement must end in a semicolon, as Run ignores text after the last one.
  const char* statements;  // run before CreateUserTables
} const kLayouts[] = {
    {"made by the host", ""},
    {"from before sync groups",
     "CREATE TABLE users (Guid TEXT PRIMARY KEY, AccessId TEXT, FriendlyName TEXT, "
     "Description TEXT, FriendlyPass TEXT, StorageFolder TEXT, StrFlags TEXT, Paused INTEGER, "
     "BandwidthLimit INTEGER, BandwidthRange INTEGER, StorageLimit INTEGER, CreateDate INTEGER, "
     "IntFlags INTEGER);"},
    // Every column the host reads sits elsewhere, and further columns lie
    // between them.
    {"reordered with further columns",
     "CREATE TABLE users (Extra TEXT, SyncGroup TEXT, IntFlags INTEGER, CreateDate INTEGER, "
     "StorageLimit INTEGER, BandwidthRange INTEGER, BandwidthLimit INTEGER, Paused INTEGER, "
     "StrFlags TEXT, StorageFolder TEXT, FriendlyPass TEXT, Description TEXT, FriendlyName TEXT, "
     "AccessId TEXT, Guid TEXT PRIMARY KEY, Later INTEGER DEFAULT 77);"
     "CREATE TABLE userstats (Extra INTEGER DEFAULT 5, ST12 INTEGER, ST11 INTEGER, ST10 INTEGER, "
     "ST9 INTEGER, ST8 INTEGER, ST7 INTEGER, ST6 INTEGER, ST5 INTEGER, ST4 INTEGER, ST3 INTEGER, "
     "ST2 INTEGER, ST1 INTEGER, ST0 INTEGER, BW12 INTEGER, BW11 INTEGER, BW10 INTEGER, "
     "BW9 INTEGER, BW8 INTEGER, BW7 INTEGER, BW6 INTEGER, BW5 INTEGER, BW4 INTEGER, BW3 INTEGER, "
     "BW2 INTEGER, BW1 INTEGER, BW0 INTEGER, NextCycleDate INTEGER, StorageUsed INTEGER, "
     "BandwidthLimitUsed INTEGER, LastWriteAccess INTEGER, Guid TEXT PRIMARY KEY);"},
};

// Runs once for each entry of kLayouts, each time with a folder and database of its own.
class UserRowsTest : public ::testing::TestWithParam<Layout> {
 protected:
  // Runs the statements of `script` one by one (Execute runs only the first).
  void Run(std::string script) {
    // Cuts off one statement per turn: "a;b;" runs "a;", is shortened to "b;", runs that and ends
    // empty. It splits at every semicolon, so a script must not have one inside a quoted text.
    for (size_t end; (end = script.find(';')) != std::string::npos; script.erase(0, end + 1)) {
      ASSERT_TRUE(db_.Execute(script.substr(0, end + 1)).ok()) << script.substr(0, end + 1);
    }
  }

  // Declared before db_, so it is destroyed after it and the folder object outlives the database
  // object that uses it.
  TestFolder folder_;
  CSqliteDatabase db_;
};

// Writes one user with statistics and one without, then reads both into new users, so that no
// value can match just because it was still in memory.
TEST_P(UserRowsTest, WhatIsWrittenReadsBack) {
  ASSERT_TRUE(db_.Open(folder_ / "zavs.db").ok());
  // Comes before CreateUserTables, so that its CREATE statements meet the layout's tables and
  // leave them as they are.
  Run(GetParam().statements);
  ASSERT_TRUE(CreateUserTables(&db_).ok());

  // The master the users are made with, which the rows never reach.
  ComPtr<CZAVMaster> master;
  ASSERT_EQ(platform::CreateObject(&master), S_OK);
  ComPtr<CUser> saved, unsaved_stats;
  ASSERT_EQ(platform::CreateObject(&saved, master.get()), S_OK);
  ASSERT_EQ(platform::CreateObject(&unsaved_stats, master.get()), S_OK);
  // The rows are written and read under the users' field locks.
  CAutoCsLock saved_fields(&saved->Lock);
  // The locks are declared after the pointers to their users, so they are released before those
  // references go.
  CAutoCsLock unsaved_stats_fields(&unsaved_stats->Lock);
  saved->Id = "5f0c6d4e-0000-4000-8000-000000000001";
  saved->AccessId = "access";
  saved->FriendlyName = "name";
  saved->Description = "description";
  saved->FriendlyPass = "pass";
  saved->StorageFolder = "/srv/storage/";
  saved->SyncGroupId = "group";
  saved->ManuallyPaused = true;
  // Does not fit a signed 64-bit column as a number, so it checks that the bit pattern survives.
  saved->BandwidthLimit = UINT64_MAX;
  saved->BandwidthCycle = 3;
  saved->StorageLimit = uint64_t{1} << 40;
  saved->UserType = UT_Sync;
  // Starting from a stored time gives a date that the stored form can express, which lets the
  // checks below ask for exact equality.
  saved->LastWriteAccess = DateFromStoredTime(133'500'000'000'000'000);
  saved->NextCycleDate = DateFromStoredTime(133'600'000'000'000'000);
  saved->BandwidthUsed = 1234;
  saved->StorageUsed = 5678;
  // Every month gets a different value, so two columns read in the wrong order would show. The ST
  // values also lie at the top of the unsigned range: ST0 is stored as -1 and ST12 as -13.
  for (int month = 0; month < CUser::kMonths; ++month) {
    saved->BW[month] = 100 + month;
    saved->ST[month] = UINT64_MAX - month;
  }
  unsaved_stats->Id = "5f0c6d4e-0000-4000-8000-000000000002";
  unsaved_stats->FriendlyName = "no statistics";
  constexpr int64_t kCreated = 133'400'000'000'000'000;
  ASSERT_TRUE(InsertUserRow(&db_, *saved, kCreated).ok());
  ASSERT_TRUE(InsertStatsRow(&db_, *saved).ok());
  // No InsertStatsRow follows for this user: its missing row is what the join has to cope with.
  ASSERT_TRUE(InsertUserRow(&db_, *unsaved_stats, kCreated).ok());

  // A failed query becomes a null pointer, which the next line catches before it is dereferenced.
  std::unique_ptr<SqlQueryResult> rows = db_.Query(kSelectUsersWithStats).value_or(nullptr);
  ASSERT_NE(rows, nullptr);
  const UserRowReader row(*rows);
  ComPtr<CUser> loaded, loaded_without_stats;
  ASSERT_EQ(platform::CreateObject(&loaded, master.get()), S_OK);
  ASSERT_EQ(platform::CreateObject(&loaded_without_stats, master.get()), S_OK);
  CAutoCsLock loaded_fields(&loaded->Lock);
  CAutoCsLock loaded_without_stats_fields(&loaded_without_stats->Lock);
  // The result stands on its first row already; Step is needed only to reach the second.
  ASSERT_TRUE(rows->HasRow());
  EXPECT_EQ(row.Id(), saved->Id);
  row.Read(loaded.get());
  ASSERT_TRUE(rows->Step());
  row.Read(loaded_without_stats.get());
  EXPECT_FALSE(rows->Step());
  // Hands the result over. `row` still refers to it and must not be used from here on, so the
  // checks below use only the loaded users.
  db_.FreeResult(std::move(rows));

  EXPECT_EQ(loaded->Id, saved->Id);
  EXPECT_EQ(loaded->AccessId, "access");
  EXPECT_EQ(loaded->FriendlyName, "name");
  EXPECT_EQ(loaded->Description, "description");
  EXPECT_EQ(loaded->FriendlyPass, "pass");
  EXPECT_EQ(loaded->StorageFolder, "/srv/storage/");
  EXPECT_EQ(loaded->SyncGroupId, "group");
  EXPECT_TRUE(loaded->ManuallyPaused);
  EXPECT_EQ(loaded->BandwidthLimit, UINT64_MAX);
  EXPECT_EQ(loaded->BandwidthCycle, 3);
  EXPECT_EQ(loaded->StorageLimit, uint64_t{1} << 40);
  EXPECT_EQ(loaded->UserType, UT_Sync);
  // This date passes through local time and back. Dividing both sides by 10'000'000 lets a result
  // slightly above kCreated pass: 133'400'000'001'234'567 and kCreated both give 13'340'000'000.
  EXPECT_EQ(StoredUtcFromLocalDate(loaded->CreationDate) / 10'000'000, kCreated / 10'000'000);
  EXPECT_EQ(loaded->LastWriteAccess.value, saved->LastWriteAccess.value);
  EXPECT_EQ(loaded->NextCycleDate.value, saved->NextCycleDate.value);
  EXPECT_EQ(loaded->BandwidthUsed, 1234u);
  EXPECT_EQ(loaded->StorageUsed, 5678u);
  for (int month = 0; month < CUser::kMonths; ++month) {
    EXPECT_EQ(loaded->BW[month], 100u + month) << month;
    EXPECT_EQ(loaded->ST[month], UINT64_MAX - month) << month;
  }
  // The join gives a user without statistics nulls, read as zeros.
  EXPECT_EQ(loaded_without_stats->Id, unsaved_stats->Id);
  EXPECT_EQ(loaded_without_stats->FriendlyName, "no statistics");
  EXPECT_EQ(loaded_without_stats->StorageUsed, 0u);
  // Zero is also what a new user holds, so this shows that nulls read as zero rather than as some
  // other number.
  EXPECT_EQ(loaded_without_stats->BW[0], 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, UserRowsTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           std::string name;
                           // Googletest takes only letters, digits and underscores in these names,
                           // so "made by the host" becomes "madebythehost".
                           for (const char* c = info.param.name; *c; ++c) {
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char can hold.
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
