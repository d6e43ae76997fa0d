// CZAVMaster: the users' settings and statistics rows, and the user loader.
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "common/auto_cs_lock.h"
#include "common/guid_string.h"
#include "host/stored_date.h"
#include "host/user.h"
#include "host/zav_master.h"

namespace {

constexpr char kInsertUser[] =
    "INSERT INTO users (Guid, AccessId, FriendlyName, Description, FriendlyPass, StorageFolder, "
    "StrFlags, Paused, BandwidthLimit, BandwidthRange, StorageLimit, CreateDate, IntFlags, "
    "SyncGroup) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr char kInsertStats[] =
    "INSERT INTO userstats (Guid, LastWriteAccess, BandwidthLimitUsed, StorageUsed, "
    "NextCycleDate, BW0, BW1, BW2, BW3, BW4, BW5, BW6, BW7, BW8, BW9, BW10, BW11, BW12, "
    "ST0, ST1, ST2, ST3, ST4, ST5, ST6, ST7, ST8, ST9, ST10, ST11, ST12) VALUES (?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

// Unsigned values go in by their bit pattern and come back the same way.
int64_t Bits(uint64_t value) { return static_cast<int64_t>(value); }

// The settings row with the given stored creation date; under the field lock.
platform::Status InsertUserRow(CSettingsDatabase* database, const CUser& user,
                               int64_t create_date) {
  return database->Execute(
      kInsertUser,
      {user.Id, user.AccessId, user.FriendlyName, user.Description, user.FriendlyPass,
       user.StorageFolder, std::string(), int64_t{user.ManuallyPaused ? 1 : 0},
       Bits(user.BandwidthLimit), int64_t{user.BandwidthCycle}, Bits(user.StorageLimit),
       create_date, int64_t{user.UserType}, user.SyncGroupId});
}

platform::Status InsertStatsRow(CSettingsDatabase* database, const CUser& user) {
  SqlParameters values = {user.Id, StoredTimeFromDate(user.LastWriteAccess),
                          Bits(user.BandwidthUsed), Bits(user.StorageUsed),
                          StoredTimeFromDate(user.NextCycleDate)};
  for (const std::atomic<uint64_t>& month : user.BW) values.emplace_back(Bits(month));
  for (const std::atomic<uint64_t>& month : user.ST) values.emplace_back(Bits(month));
  return database->Execute(kInsertStats, values);
}

// The columns of users; the statistics row follows them in the loader's join.
constexpr int kUserColumns = 14;

// Reads the statistics columns 1 to 30 of a userstats row that starts at
// column `first`; a missing row reads as zeros.
void ReadStats(const SqlQueryResult& row, int first, CUser* user) {
  auto value = [&](int column) { return row.ColumnInt64(first + column); };
  user->LastWriteAccess = DateFromStoredTime(value(1));
  user->BandwidthUsed = static_cast<uint64_t>(value(2));
  user->StorageUsed = static_cast<uint64_t>(value(3));
  user->NextCycleDate = DateFromStoredTime(value(4));
  for (int month = 0; month < CUser::kMonths; ++month) {
    user->BW[month] = static_cast<uint64_t>(value(5 + month));
    user->ST[month] = static_cast<uint64_t>(value(5 + CUser::kMonths + month));
  }
}

}  // namespace

platform::Status CZAVMaster::AddUserRecord(CUser* user) {
  std::string id;
  int64_t now = platform::CurrentFileTime();
  {
    CAutoCsLock fields(&user->Lock);
    if (user->Id.empty()) user->Id = CreateGuidString();
    user->CreationDate = LocalDateFromStoredUtc(now);
    user->NextCycleDate.value = 0.0;
    id = user->Id;
  }
  // The queue table first: an empty table left by a failed row is harmless
  // (and may be another listing's of the same id), a row without its table
  // would lose the group's actions. Only writes that failed keep the user
  // out: an id that names no table has no queue, and a row already stored
  // under the id is the user's row.
  platform::Status stored = SyncActionsDatabase.CreateUserTable(id);
  bool inserted = false;
  if (stored.code() == 0) {
    CAutoCsLock fields(&user->Lock);
    stored = InsertUserRow(&SettingsDatabase, *user, now);
    inserted = stored.ok();
    if (stored.IsExists()) stored = platform::Status::Ok();
  }
  if (stored.ok() && !Users.Add(user)) {
    stored = platform::Status::FromErrno("list user", id, ENOMEM);
    if (inserted) (void)SettingsDatabase.Execute("DELETE FROM users WHERE Guid = ?;", {id});
  }
  return stored;
}

platform::Status CZAVMaster::UpdateUserRecord(CUser* user) {
  CAutoCsLock fields(&user->Lock);
  if (user->Id.empty()) return platform::Status::Ok();
  return SettingsDatabase.RunInTransaction([&] {
    platform::Status deleted =
        SettingsDatabase.Execute("DELETE FROM users WHERE Guid = ?;", {user->Id});
    if (!deleted.ok()) return deleted;
    return InsertUserRow(&SettingsDatabase, *user, StoredUtcFromLocalDate(user->CreationDate));
  });
}

platform::Status CZAVMaster::SaveUserStats(CUser* user) {
  CAutoCsLock fields(&user->Lock);
  if (!user->StatsDirty) return platform::Status::Ok();
  // Stays marked when the rewrite fails, so a later save tries again.
  platform::Status saved = SettingsDatabase.RunInTransaction([&] {
    platform::Status deleted =
        SettingsDatabase.Execute("DELETE FROM userstats WHERE Guid = ?;", {user->Id});
    if (!deleted.ok()) return deleted;
    return InsertStatsRow(&SettingsDatabase, *user);
  });
  if (saved.ok()) user->StatsDirty = false;
  return saved;
}

bool CZAVMaster::DeleteUserRecord(CUser* user) {
  std::string id;
  {
    CAutoCsLock fields(&user->Lock);
    id = user->Id;
  }
  (void)SettingsDatabase.Execute("DELETE FROM users WHERE Guid = ?;", {id});
  (void)SettingsDatabase.Execute("DELETE FROM userstats WHERE Guid = ?;", {id});
  (void)SyncActionsDatabase.DropUserTable(id);
  user->StorageRoot.Release();
  return Users.Remove(user);
}

void CZAVMaster::LoadUsers() {
  CAutoCsLock hold(&UsersLock);
  // The users' rows in row order, each with its statistics row beside it
  // (all nulls, read as zeros, for a user without one): one statement for
  // all users instead of one per user.
  platform::Result<std::unique_ptr<SqlQueryResult>> query = SettingsDatabase.Query(
      "SELECT users.*, userstats.* FROM users LEFT JOIN userstats "
      "ON userstats.Guid = users.Guid;");
  if (!query.ok()) return;
  std::unique_ptr<SqlQueryResult> rows = std::move(query).value();
  std::vector<std::string> loaded;
  for (; rows->HasRow(); rows->Step()) {
    if (rows->ColumnText(0).empty()) continue;
    platform::ComPtr<CUser> user;
    if (FAILED(platform::CreateObject(&user))) continue;
    {
      CAutoCsLock fields(&user->Lock);
      user->Id = rows->ColumnText(0);
      user->AccessId = rows->ColumnText(1);
      user->FriendlyName = rows->ColumnText(2);
      user->Description = rows->ColumnText(3);
      user->FriendlyPass = rows->ColumnText(4);
      user->StorageFolder = rows->ColumnText(5);
      user->ManuallyPaused = rows->ColumnInt64(7) == 1;
      user->CancelRequested = user->ManuallyPaused.load();
      user->BandwidthLimit = static_cast<uint64_t>(rows->ColumnInt64(8));
      user->BandwidthCycle = static_cast<int32_t>(rows->ColumnInt64(9));
      user->StorageLimit = static_cast<uint64_t>(rows->ColumnInt64(10));
      user->CreationDate = LocalDateFromStoredUtc(rows->ColumnInt64(11));
      user->UserType = static_cast<int32_t>(rows->ColumnInt64(12));
      user->SyncGroupId = rows->ColumnText(13);
      ReadStats(*rows, kUserColumns, user.get());
      loaded.push_back(user->Id);
    }
    user->UpdateStorageAvailable();
    (void)Users.Add(user.get());  // a user the list cannot hold stays out, as in a failed AddUser
  }
  UsersLoaded = rows->step_status().ok();
  SettingsDatabase.FreeResult(std::move(rows));
  // Nobody sees the list before UsersLock is released, so the queue tables
  // may follow; in one transaction they cost a third.
  (void)SyncActionsDatabase.RunInTransaction([&] {
    for (const std::string& id : loaded) (void)SyncActionsDatabase.CreateUserTable(id);
    return platform::Status::Ok();
  });
}
