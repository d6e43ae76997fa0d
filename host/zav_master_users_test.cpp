// The user administration of the master: adding, finding, deleting, saving
// and loading users.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/auto_cs_lock.h"
#include "host/stored_date.h"
#include "host/user.h"
#include "platform/volume_space.h"
#include "platform/write_faults.h"
#include "interfaces/zav_serve_lib_mocks.h"
#include "testing/held_write_lock.h"
#include "testing/master_counts.h"
#include "testing/shared_master.h"
#include "testing/user_fields.h"

namespace {

using platform::ComPtr;

class UserAdministrationTest : public SharedMasterTest {
 protected:
  // The user is not listed and has no id or row until a test adds it or reads its id.
  ComPtr<CUser> NewUser(const std::string& name) {
    ComPtr<CUser> user;
    EXPECT_EQ(platform::CreateObject(&user, master_), S_OK);
    user->put_FriendlyName(name);
    return user;
  }
  // The result of AddUser is not checked here, so a failure shows up in the test's later checks.
  ComPtr<CUser> AddedUser(const std::string& name) {
    ComPtr<CUser> user = NewUser(name);
    master_->AddUser(user.get());
    return user;
  }
  // Returns a raw pointer that stays valid only while the master lists the user. An index past the
  // end gives null.
  static CUser* UserAt(CZAVMaster* master, uint32_t index) {
    ComPtr<IUser> user;
    master->GetUserAtIndex(index, &user);
    return static_cast<CUser*>(user.get());
  }
  // AddRef returns the raised count, so one is taken off again. A user held by the test alone
  // gives 1, and each listing adds 1.
  uint32_t References(IUser* user) {
    uint32_t count = user->AddRef() - 1;
    user->Release();
    return count;
  }
  // A failed query becomes null and counts as no table, so any other failure to read the queue
  // looks the same. The result is handed back to the database that made it.
  bool HasQueueTable(const std::string& id) {
    std::unique_ptr<SqlQueryResult> query =
        master_->SyncActionsDatabase.QueryActions(id).value_or(nullptr);
    bool found = query != nullptr;
    master_->SyncActionsDatabase.FreeResult(std::move(query));
    return found;
  }
};

TEST_F(UserAdministrationTest, AddingGivesAnIdADateARowAndAQueue) {
  ComPtr<CUser> user = NewUser("alice");
  // Rounded down to a whole second, 10,000,000 units of 100 ns: 25,000,000 becomes 20,000,000. The
  // creation date goes through a date conversion that may lose the fraction, and could otherwise
  // seem to lie before the start.
  int64_t before = platform::CurrentFileTime() / 10'000'000 * 10'000'000;
  master_->AddUser(user.get());

  std::string id;
  user->get_Id(&id);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(References(user.get()), 2u);
  uint32_t count = 0;
  master_->get_UserCount(&count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(UserAt(master_, 0), user.get());
  EXPECT_EQ(Column("users", "Guid"), std::vector<std::string>{id});
  // Adding writes only the settings row. The statistics row comes with the first SaveUserStats.
  EXPECT_TRUE(Column("userstats", "Guid").empty());
  EXPECT_TRUE(HasQueueTable(id));
  // The field holds a local date, so it is turned back into stored UTC before it is compared with
  // file times.
  int64_t created = StoredUtcFromLocalDate(FieldOf(user, &CUser::CreationDate));
  EXPECT_GE(created, before);
  EXPECT_LE(created, platform::CurrentFileTime());
}

// AddUserRecord makes an id only for a user without one. The row can match the id read earlier
// only if get_Id gave the user its id at that moment, unlike the getter of a sync group, which
// returns an empty one.
TEST_F(UserAdministrationTest, AnIdReadBeforeAddingIsKept) {
  ComPtr<CUser> user = NewUser("bob");
  std::string id;
  user->get_Id(&id);
  master_->AddUser(user.get());
  EXPECT_EQ(Column("users", "Guid"), std::vector<std::string>{id});
}

TEST_F(UserAdministrationTest, ObjectsOfAnotherKindAreIgnored) {
  // A strict mock fails on unexpected calls, so ignoring the object also means calling none of its
  // user methods.
  ComPtr<::testing::StrictMock<MockIUser>> other;
  ASSERT_EQ(platform::CreateObject(&other), S_OK);
  master_->AddUser(other.get());
  master_->AddUser(nullptr);
  master_->DeleteUser(other.get());
  master_->DeleteUser(nullptr);
  EXPECT_EQ(UserCount(master_), 0u);
  EXPECT_EQ(References(other.get()), 1u);
  EXPECT_TRUE(Column("users", "Guid").empty());
}

TEST_F(UserAdministrationTest, LookupsByIndexAndExactId) {
  ComPtr<CUser> first = AddedUser("a"), second = AddedUser("b");
  std::string id;
  second->get_Id(&id);
  ComPtr<IUser> found;
  master_->GetUserWithId(id, &found);
  EXPECT_EQ(found.get(), second.get());

  // The id is compared exactly: the same one in capitals must miss and reset the pointer found
  // above.
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  master_->GetUserWithId(upper, &found);
  EXPECT_EQ(found, nullptr);
  master_->GetUserWithId("", &found);
  EXPECT_EQ(found, nullptr);

  ComPtr<IUser> untouched = first.get();
  // The first index past the end of a list of two. The lookup leaves the pointer alone instead of
  // clearing it.
  master_->GetUserAtIndex(2, &untouched);
  EXPECT_EQ(untouched.get(), first.get());
  // As a signed number this would be -1, so it must be turned away before the cast.
  master_->GetUserAtIndex(UINT32_MAX, &untouched);
  EXPECT_EQ(untouched.get(), first.get());
}

TEST_F(UserAdministrationTest, DeletingRemovesRowsAndQueueOnce) {
  ComPtr<CUser> user = AddedUser("carol");
  std::string id;
  user->get_Id(&id);
  // SaveUserStats returns without writing unless this mark is set, and there would be no
  // statistics row to delete.
  user->StatsDirty = true;
  EXPECT_TRUE(master_->SaveUserStats(user.get()).ok());
  ASSERT_EQ(Column("userstats", "Guid").size(), 1u);

  master_->DeleteUser(user.get());
  // The second call finds no rows, no queue table and no listing. None of these is an error, and
  // the reference count must not drop a second time.
  master_->DeleteUser(user.get());
  EXPECT_EQ(References(user.get()), 1u);
  EXPECT_TRUE(Column("users", "Guid").empty());
  EXPECT_TRUE(Column("userstats", "Guid").empty());
  EXPECT_FALSE(HasQueueTable(id));
  ComPtr<IUser> found;
  master_->GetUserWithId(id, &found);
  EXPECT_EQ(found, nullptr);
  // The test's own reference keeps the object alive, and its fields remain readable after the
  // deletion.
  std::string name;
  EXPECT_EQ(user->get_FriendlyName(&name), S_OK);
  EXPECT_EQ(name, "carol");
}

TEST_F(UserAdministrationTest, AddingTwiceListsTwiceAndKeepsOneRow) {
  ComPtr<CUser> user = AddedUser("dave");
  // Changes the field only: a user's row is rewritten by SaveSettings, whereas a sync group's
  // setters write theirs at once.
  user->put_Description("changed after the row was written");
  master_->AddUser(user.get());
  EXPECT_EQ(UserCount(master_), 2u);
  EXPECT_EQ(References(user.get()), 3u);
  // The second add met the stored row and left it untouched, so the new description is not in it.
  EXPECT_EQ(Column("users", "Description"), std::vector<std::string>{""});
  // One call takes out one of the two listings, and the references go from 3 to 2.
  master_->DeleteUser(user.get());
  EXPECT_EQ(UserCount(master_), 1u);
  EXPECT_EQ(References(user.get()), 2u);
}

TEST_F(UserAdministrationTest, SavedSettingsAndStatisticsComeBackAfterARestart) {
  // The length keeps the zero byte in the string: 10 characters up to the closing quote, the zero,
  // then characters of 2, 3 and 4 UTF-8 bytes make 20. Each field below adds its own last letter,
  // so values stored in the wrong column would show.
  const std::string odd = std::string("it's \"odd\"\0\xC3\xA4\xE6\x97\xA5\xF0\x9F\x98\x80", 20);
  ComPtr<CUser> user = AddedUser(odd);
  user->put_Description(odd + "d");
  user->put_AccessId(odd + "a");
  {
    CAutoCsLock fields(&user->Lock);
    user->FriendlyPass = odd + "p";
    user->StorageFolder = odd + "f";  // as a row kept from before folders had to be absolute
  }
  user->put_SyncGroupId(odd + "g");
  user->put_ManuallyPaused(VARIANT_TRUE);
  // This value and the 1 << 63 used below exceed the largest signed 64-bit number, so they come
  // back only if storing and loading keep all 64 bits.
  user->put_BandwidthLimit(UINT64_MAX);
  // A negative number shows that the value is kept as it is, sign included.
  user->put_BandwidthCycle(static_cast<TimeframeLimit>(-7));
  user->put_StorageLimit(uint64_t{1} << 63);
  user->put_UserType(UT_Sync);
  user->SaveSettings();
  {
    CAutoCsLock fields(&user->Lock);
    user->LastWriteAccess = DateFromStoredTime(133'500'000'000'000'000);
    // Zero is a valid stored time and must come back as a date, not as a missing one.
    user->NextCycleDate = DateFromStoredTime(0);
  }
  user->BandwidthUsed = uint64_t{1} << 63;
  user->StorageUsed = 12345;
  // Every slot gets its own value, so mixed up months or tables would show: slot 12 holds 13 in BW
  // and UINT64_MAX - 12 in ST.
  for (int month = 0; month < CUser::kMonths; ++month) {
    user->BW[month] = month + 1;
    user->ST[month] = UINT64_MAX - month;
  }
  user->StatsDirty = true;
  EXPECT_TRUE(master_->SaveUserStats(user.get()).ok());
  EXPECT_FALSE(user->StatsDirty);

  // Each round loads what the round before saved. A conversion that shifts a value a little on
  // every load and save would fail in the second or third round.
  for (int restart = 0; restart < 3; ++restart) {
    ComPtr<CZAVMaster> restarted = Restart();
    ASSERT_EQ(UserCount(restarted), 1u);
    CUser* loaded = UserAt(restarted.get(), 0);
    EXPECT_EQ(FieldOf(loaded, &CUser::Id), FieldOf(user, &CUser::Id));
    EXPECT_EQ(FieldOf(loaded, &CUser::FriendlyName), odd);
    EXPECT_EQ(FieldOf(loaded, &CUser::Description), odd + "d");
    EXPECT_EQ(FieldOf(loaded, &CUser::AccessId), odd + "a");
    EXPECT_EQ(FieldOf(loaded, &CUser::FriendlyPass), odd + "p");
    EXPECT_EQ(FieldOf(loaded, &CUser::StorageFolder), odd + "f");
    EXPECT_EQ(FieldOf(loaded, &CUser::SyncGroupId), odd + "g");
    EXPECT_TRUE(loaded->ManuallyPaused);
    // Not saved on its own: LoadUsers sets it from ManuallyPaused, so that a paused user starts
    // out cancelled.
    EXPECT_TRUE(loaded->CancelRequested);
    EXPECT_EQ(loaded->BandwidthLimit, UINT64_MAX);
    EXPECT_EQ(loaded->BandwidthCycle, -7);
    EXPECT_EQ(loaded->StorageLimit, uint64_t{1} << 63);
    EXPECT_EQ(loaded->UserType, UT_Sync);
    EXPECT_EQ(FieldOf(loaded, &CUser::CreationDate).status, platform::OleDate::Status::kValid);
    // Compared in whole seconds, since the conversion between UTC and local date need not keep the
    // fraction.
    EXPECT_EQ(StoredUtcFromLocalDate(FieldOf(loaded, &CUser::CreationDate)) / 10'000'000,
              StoredUtcFromLocalDate(FieldOf(user, &CUser::CreationDate)) / 10'000'000);
    EXPECT_EQ(FieldOf(loaded, &CUser::LastWriteAccess).value,
              FieldOf(user, &CUser::LastWriteAccess).value);
    EXPECT_EQ(FieldOf(loaded, &CUser::NextCycleDate).value,
              FieldOf(user, &CUser::NextCycleDate).value);
    EXPECT_EQ(loaded->BandwidthUsed, uint64_t{1} << 63);
    EXPECT_EQ(loaded->StorageUsed, 12345u);
    EXPECT_EQ(loaded->BW[12], 13u);
    EXPECT_EQ(loaded->ST[12], UINT64_MAX - 12);
    EXPECT_EQ(loaded->StorageAvailable, 0u);  // its folder does not exist
    // Saving what was loaded changes nothing.
    loaded->SaveSettings();
    // Nothing has changed since loading, so without the mark the save would do nothing and the
    // round trip would go untested.
    loaded->StatsDirty = true;
    EXPECT_TRUE(restarted->SaveUserStats(loaded).ok());
  }
}

TEST_F(UserAdministrationTest, AUserWithoutStatisticsLoadsWithZeros) {
  // Changed in memory only. No statistics row is ever saved for this user, so the 99 must be gone
  // after the restart.
  AddedUser("eve")->BW[0] = 99;
  ComPtr<CZAVMaster> restarted = Restart();
  ASSERT_EQ(UserCount(restarted), 1u);
  CUser* loaded = UserAt(restarted.get(), 0);
  EXPECT_EQ(loaded->BW[0], 0u);
  EXPECT_EQ(loaded->StorageUsed, 0u);
  for (const platform::OleDate& date :
       {FieldOf(loaded, &CUser::LastWriteAccess), FieldOf(loaded, &CUser::NextCycleDate)}) {
    // The nulls of the missing statistics row are read as time zero, which still has to give a
    // valid date.
    EXPECT_EQ(date.status, platform::OleDate::Status::kValid);
    EXPECT_EQ(StoredTimeFromDate(date), 0);  // 1601-01-01 00:00
  }
}

TEST_F(UserAdministrationTest, LoadingSkipsEmptyKeysAndReadsToTheEnd) {
  CSettingsDatabase& db = master_->SettingsDatabase;
  // Written straight into the table, since AddUser would give an id to a user without one. The
  // empty and the NULL key stand in the middle, so the rows after them show that loading goes on.
  for (const char* row : {"('first', 1)", "('', 1)", "(NULL, 0)", "('second', 2)",
                          "('third', 0)"}) {
    ASSERT_TRUE(
        db.Execute(std::string("INSERT INTO users (Guid, Paused) VALUES ") + row + ";").ok());
  }
  ComPtr<CZAVMaster> restarted = Restart();
  ASSERT_EQ(UserCount(restarted), 3u);
  EXPECT_EQ(FieldOf(UserAt(restarted.get(), 0), &CUser::Id), "first");
  EXPECT_TRUE(UserAt(restarted.get(), 0)->ManuallyPaused);
  EXPECT_EQ(FieldOf(UserAt(restarted.get(), 1), &CUser::Id), "second");
  // Only a stored 1 reads as paused, as the first user shows. Other numbers do not count as true.
  EXPECT_FALSE(UserAt(restarted.get(), 1)->ManuallyPaused);  // a Paused of 2
  EXPECT_EQ(FieldOf(UserAt(restarted.get(), 2), &CUser::Id), "third");
}

TEST_F(UserAdministrationTest, ASavedUserComesBackAtTheEndOfTheList) {
  ComPtr<CUser> first = AddedUser("first");
  AddedUser("second");
  // Saving deletes the row and inserts it again, which puts it behind that of "second". Loading
  // follows the row order, so the list order changes at the next start.
  first->SaveSettings();
  ComPtr<CZAVMaster> restarted = Restart();
  ASSERT_EQ(UserCount(restarted), 2u);
  EXPECT_EQ(FieldOf(UserAt(restarted.get(), 1), &CUser::FriendlyName), "first");
}

TEST_F(UserAdministrationTest, AFailedRewriteKeepsTheOldRows) {
  ComPtr<CUser> user = AddedUser("old name");
  user->StatsDirty = true;
  user->StorageUsed = 1;
  EXPECT_TRUE(master_->SaveUserStats(user.get()).ok());

  // From here on the DELETE of a rewrite works but its INSERT fails, so the old rows remain only
  // if the transaction is rolled back.
  RefuseInserts("users");
  RefuseInserts("userstats");
  user->put_FriendlyName("new name");
  user->SaveSettings();
  user->StorageUsed = 2;
  user->StatsDirty = true;
  // The failure is returned and StatsDirty stays set. A cleared mark would make the next save skip
  // the value 2.
  EXPECT_FALSE(master_->SaveUserStats(user.get()).ok());
  EXPECT_EQ(Column("users", "FriendlyName"), std::vector<std::string>{"old name"});
  EXPECT_EQ(Column("userstats", "StorageUsed"), std::vector<std::string>{"1"});
  EXPECT_TRUE(user->StatsDirty);  // still to be saved
}

// A user whose row or queue table cannot be written is not added: a listed
// user must come back after a restart.
TEST_F(UserAdministrationTest, AUserThatCannotBeStoredIsNotAdded) {
  // The settings row and the queue table live in separate databases, and either one failing must
  // keep the user out. With "zavs.db" full the queue table has already been made when the row
  // fails.
  for (const char* full : {"zavs.db", "syncactions.db"}) {
    SCOPED_TRACE(full);
    ComPtr<CUser> user = NewUser("lost");
    {
      // The filter matches part of the path, so journals named after the database fail too.
      platform::ScopedWriteFaults faults(
          [full](const std::string& path) { return path.find(full) != std::string::npos; });
      EXPECT_EQ(master_->AddUser(user.get()), E_DISK_FULL);
    }
    EXPECT_EQ(UserCount(master_), 0u);
    // Only the test's reference is left, so the failed add kept no listing.
    EXPECT_EQ(References(user.get()), 1u);
    EXPECT_TRUE(Column("users", "Guid").empty());
    EXPECT_EQ(UserCount(Restart()), 0u);
    // Once the disk has room the same object goes in.
    EXPECT_EQ(master_->AddUser(user.get()), S_OK);
    // The user kept the id from the failed try, so a queue table left over from it is taken up
    // again.
    EXPECT_TRUE(HasQueueTable(FieldOf(user, &CUser::Id)));
    EXPECT_EQ(UserCount(Restart()), 1u);
    // Empties the list and the tables, because the next round expects a count of 0 after its own
    // failed add.
    master_->DeleteUser(user.get());
  }
}

// Only an id that names no table goes in without a queue table: a queue
// database another connection holds keeps the user out.
TEST_F(UserAdministrationTest, AUserWhoseQueueIsBusyIsNotAdded) {
  ComPtr<CUser> user = NewUser("busy");
  {
    // Holds the queue database's write lock for this block only, so that the same user can be
    // added once it ends.
    HeldWriteLock busy(CacheFolder() + "syncactions.db");
    // A busy database is not taken for an id that names no table, which would be let through. The
    // queue table is made first, so no settings row has been written yet.
    EXPECT_EQ(master_->AddUser(user.get()), E_FAIL);
  }
  EXPECT_EQ(UserCount(master_), 0u);
  EXPECT_TRUE(Column("users", "Guid").empty());
  EXPECT_EQ(master_->AddUser(user.get()), S_OK);
  EXPECT_TRUE(HasQueueTable(FieldOf(user, &CUser::Id)));
}

// Nothing here calls get_Id, since that would give the user an id. The field is read directly at
// the end for the same reason.
TEST_F(UserAdministrationTest, AUserWithoutAnIdWritesNoRow) {
  ComPtr<CUser> user = NewUser("nobody");
  user->SaveSettings();
  // Reports success without touching the database. A row with an empty id would be skipped at the
  // next start anyway.
  EXPECT_TRUE(master_->UpdateUserRecord(user.get()).ok());
  EXPECT_TRUE(Column("users", "Guid").empty());
  EXPECT_TRUE(FieldOf(user, &CUser::Id).empty());
}

TEST_F(UserAdministrationTest, TheFolderWithLeastFreeSpaceIsTheLatestAmongEquals) {
  // Values the method would not produce, to show that without users all three outputs stay as they
  // are.
  uint64_t total = 1, used = 2;
  std::string folder = "untouched";
  master_->GetStorageFolderWithLeastFreeSpace(&total, &used, &folder);
  EXPECT_EQ(folder, "untouched");

  // Free bytes by folder; "/unreadable/" cannot be queried.
  platform::ScopedVolumeSpace volumes([](const std::string& path, platform::VolumeSpace* space) {
    if (path == "/unreadable/") return false;
    space->total_bytes = 1000;
    // Every volume holds 1000 bytes, so the expected use is 1000 less the free bytes given here.
    space->free_bytes = path == "/small/" ? 100 : 700;
    return true;
  });
  // The folder is set after the add and not saved, which is enough because the search reads the
  // listed objects and not the rows.
  AddedUser("unreadable")->put_StorageFolder("/unreadable/");
  master_->GetStorageFolderWithLeastFreeSpace(&total, &used, &folder);
  EXPECT_EQ(folder, "untouched");
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(used, 2u);

  AddedUser("one")->put_StorageFolder("/one/");
  AddedUser("two")->put_StorageFolder("/two/");
  master_->GetStorageFolderWithLeastFreeSpace(&total, &used, &folder);
  // Both have 700 bytes free. The walk starts with the newest user, "two", and "one" is not
  // strictly smaller, so it does not take over. The use is 1000 - 700 = 300.
  EXPECT_EQ(folder, "/two/");
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(used, 300u);

  AddedUser("small")->put_StorageFolder("/small/");
  AddedUser("three")->put_StorageFolder("/three/");
  master_->GetStorageFolderWithLeastFreeSpace(&total, &used, &folder);
  // The walk meets "three" with 700 free bytes first, then "small" with 100 replaces it, and the
  // older users have more. The least space thus wins over the latest add, with 1000 - 100 = 900
  // bytes used.
  EXPECT_EQ(folder, "/small/");
  EXPECT_EQ(used, 900u);
}

}  // namespace
