// CZAVMaster: the users' settings and statistics rows, and the user loader.
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/auto_cs_lock.h"
#include "common/file_log.h"
#include "common/guid_string.h"
#include "host/stored_date.h"
#include "host/sync_action.h"
#include "host/user.h"
#include "host/user_rows.h"
#include "host/work_folder.h"
#include "host/zav_master.h"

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
  // would lose the group's actions. An id that names no table has no queue,
  // and a row already stored under the id is the user's row; any other
  // failure keeps the user out.
  platform::Status stored = SyncActionsDatabase.CreateUserTable(id);
  if (stored.IsNotFound()) stored = platform::Status::Ok();
  // Durable before the row, whose commit is.
  if (stored.ok()) stored = SyncActionsDatabase.SyncCommits();
  bool inserted = false;
  if (stored.ok()) {
    CAutoCsLock fields(&user->Lock);
    stored = InsertUserRow(&SettingsDatabase, *user, now);
    inserted = stored.ok();
    if (inserted) user->NoteSettingsStored();
    if (stored.IsExists()) stored = platform::Status::Ok();
  }
  if (stored.ok() && !Users.Add(user)) {
    stored = platform::Status::FromErrno("list user", id, ENOMEM);
    // A row the delete leaves is loaded at the next start, as if the add had
    // succeeded; the caller is told it failed either way.
    if (inserted) (void)SettingsDatabase.Execute("DELETE FROM users WHERE Guid = ?;", {id});
  }
  return stored;
}

platform::Status CZAVMaster::UpdateUserRecord(CUser* user) {
  CAutoCsLock fields(&user->Lock);
  if (user->Id.empty()) return platform::Status::Ok();
  // The work runs within the call, under the field lock held here.
  platform::Status saved = SettingsDatabase.RunInTransaction([&]() REQUIRES(user->Lock) {
    platform::Status deleted =
        SettingsDatabase.Execute("DELETE FROM users WHERE Guid = ?;", {user->Id});
    if (!deleted.ok()) return deleted;
    return InsertUserRow(&SettingsDatabase, *user, StoredUtcFromLocalDate(user->CreationDate));
  });
  if (saved.ok()) user->NoteSettingsStored();
  return saved;
}

platform::Status CZAVMaster::SaveUserStats(CUser* user) {
  CAutoCsLock fields(&user->Lock);
  if (!user->StatsDirty) return platform::Status::Ok();
  // Stays marked when the rewrite fails, so a later save tries again.
  platform::Status saved = SettingsDatabase.RunInTransaction([&]() REQUIRES(user->Lock) {
    platform::Status deleted =
        SettingsDatabase.Execute("DELETE FROM userstats WHERE Guid = ?;", {user->Id});
    if (!deleted.ok()) return deleted;
    return InsertStatsRow(&SettingsDatabase, *user);
  });
  if (saved.ok()) user->StatsDirty = false;
  return saved;
}

platform::Result<bool> CZAVMaster::DeleteUserRecord(CUser* user) {
  std::string id;
  {
    CAutoCsLock fields(&user->Lock);
    id = user->Id;
  }
  // The rows' deletion commits only after the queue table's drop is durable.
  // A full disk fails the rows' journal or the drop, which leaves rows, table
  // and queued actions as they were.
  bool dropped = false;
  platform::Status deleted = SettingsDatabase.RunInTransaction([&] {
    platform::Status rows = SettingsDatabase.Execute("DELETE FROM users WHERE Guid = ?;", {id});
    if (rows.ok()) rows = SettingsDatabase.Execute("DELETE FROM userstats WHERE Guid = ?;", {id});
    if (!rows.ok()) return rows;
    platform::Status table = SyncActionsDatabase.DropUserTable(id);
    dropped = table.ok();
    if (dropped) table = SyncActionsDatabase.SyncCommits();
    // A user without a table has nothing to drop.
    return table.IsNotFound() ? platform::Status::Ok() : table;
  });
  if (!deleted.ok()) {
    // The rows stay listed: so must a queue, if only the last commit failed.
    if (dropped) {
      platform::Status made = SyncActionsDatabase.CreateUserTable(id);
      ReportProblem("DeleteUser - user %s stays, but its queued actions are lost (queue made "
                    "again: %s)",
                    id.c_str(), made.ToString().c_str());
    }
    return deleted;
  }
  user->StorageRoot.Release();
  return Users.Remove(user);
}

void CZAVMaster::LoadUsers() {
  CAutoCsLock hold(&UsersLock);
  // The users' rows in row order, each with its statistics row beside it
  // (all nulls, read as zeros, for a user without one): one statement for
  // all users instead of one per user.
  platform::Result<std::unique_ptr<SqlQueryResult>> query =
      SettingsDatabase.Query(kSelectUsersWithStats);
  if (!query.ok()) return;
  std::unique_ptr<SqlQueryResult> rows = std::move(query).value();
  const UserRowReader row(*rows);
  std::vector<std::string> loaded;
  for (; rows->HasRow(); rows->Step()) {
    if (row.Id().empty()) continue;
    platform::ComPtr<CUser> user;
    if (FAILED(platform::CreateObject(&user, this))) continue;
    {
      CAutoCsLock fields(&user->Lock);
      row.Read(user.get());
      user->NoteSettingsStored();
      user->CancelRequested = user->ManuallyPaused.load();
      loaded.push_back(user->Id);
    }
    user->UpdateStorageAvailable();
    (void)Users.Add(user.get());  // a user the list cannot hold stays out, as in a failed AddUser
  }
  UsersLoaded = rows->step_status().ok();
  SettingsDatabase.FreeResult(std::move(rows));
  // No request or import can work in these roots before UsersLock is
  // released: what a killed run left in their work folders is set aside now,
  // one rename each, and deleted once the start is complete.
  for (const auto& [storage_folder, leaf] : WorkFolderRoots(Users)) {
    SetWorkFolderAside(storage_folder, leaf);
  }
  // Nobody sees the list before UsersLock is released, so the queue tables
  // may follow; in one transaction they cost a third. They exist already but
  // where the queue database was lost; a user whose table cannot be made is
  // passed over by group actions until a start makes it, and the log says so.
  // The ids of this run go on after the latest one queued, which the run
  // before may have handed out ahead of the clock: no new action sorts before
  // a queued one or meets its key.
  std::string latest = LatestKeptTimestamp();
  platform::Status first_failure;
  auto note = [&first_failure](const platform::Status& status) {
    if (!status.ok() && !status.IsNotFound() && first_failure.ok()) first_failure = status;
  };
  platform::Status made = SyncActionsDatabase.RunInTransaction([&] {
    for (const std::string& id : loaded) {
      note(SyncActionsDatabase.CreateUserTable(id));
      platform::Result<std::string> queued = SyncActionsDatabase.LatestTimestampId(id, latest);
      note(queued.status());
      if (queued.ok()) KeepTimestampsAfter(*queued);
    }
    return platform::Status::Ok();
  });
  if (made.ok()) made = first_failure;
  if (!made.ok()) {
    ReportProblem("LoadUsers - queue tables could not be made or read: %s",
                  made.ToString().c_str());
  }
}
