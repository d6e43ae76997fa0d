// CZAVMaster: the sync groups, their rows and their loader.
#include <cerrno>
#include <memory>

#include "common/auto_cs_lock.h"
#include "common/guid_string.h"
#include "host/sync_group.h"
#include "host/zav_master.h"

namespace {

// Holds the group's own lock just long enough to copy the id, so callers compare or bind the copy
// after the lock is let go. Callers that hold SyncGroupsLock take this lock second, the same order
// as in AddSyncGroupRecord.
std::string GroupId(CSyncGroup* group) {
  CAutoCsLock hold(&group->Lock);
  return group->Id;
}

// Reads three fields without locking, so the caller must keep them from changing, as
// AddSyncGroupRecord does by holding the group's Lock.
platform::Status InsertGroupRow(CSettingsDatabase* database, CSyncGroup* group) {
  return database->Execute(
      "INSERT INTO syncgroups (Guid, FriendlyName, StorageFolder) VALUES (?, ?, ?);",
      {group->Id, group->FriendlyName, group->StorageFolder});
}

}  // namespace

// Without SyncGroupsLock, as the user count: the count is one value.
HRESULT CZAVMaster::get_SyncGroupCount(uint32_t* pVal) NO_THREAD_SAFETY_ANALYSIS {
  *pVal = static_cast<uint32_t>(SyncGroups.Count());
  return S_OK;
}

HRESULT CZAVMaster::GetSyncGroupWithId(const std::string& SyncGroupId,
                                       platform::ComPtr<ISyncGroup>* SyncGroup) {
  *SyncGroup = nullptr;
  // The result was cleared beforehand, so an unknown id gives a null group together with S_OK.
  CAutoCsLock hold(&SyncGroupsLock);
  for (CSyncGroup* group : SyncGroups.Items()) {
    if (GroupId(group) == SyncGroupId) {
      *SyncGroup = group;
      break;
    }
  }
  return S_OK;
}

HRESULT CZAVMaster::GetSyncGroupAtIndex(uint32_t Index, platform::ComPtr<ISyncGroup>* SyncGroup) {
  CAutoCsLock hold(&SyncGroupsLock);
  // At takes a signed index, and a larger value would turn negative in the cast. The caller's
  // pointer is left as it was, here and for an index past the end.
  if (Index > INT32_MAX) return S_OK;
  if (platform::ComPtr<CSyncGroup> group = SyncGroups.At(static_cast<int32_t>(Index))) {
    *SyncGroup = group;
  }
  return S_OK;
}

HRESULT CZAVMaster::AddSyncGroup(ISyncGroup* SyncGroup) {
  // Asked before SyncGroupsLock is taken, because LoadSyncGroups sets the flag while holding that
  // lock.
  if (!AwaitLoaded(SyncGroupsLoaded)) return E_NOT_READY;
  CAutoCsLock hold(&SyncGroupsLock);
  CSyncGroup* group = platform::ObjectCast<CSyncGroup>(SyncGroup);
  if (group == nullptr) return S_OK;
  platform::Status added = AddSyncGroupRecord(group);
  if (added.ok()) return S_OK;
  return ReportFailedWrite("AddSyncGroup - the group was not added", added);
}

HRESULT CZAVMaster::DeleteSyncGroup(ISyncGroup* SyncGroup) {
  if (!AwaitLoaded(SyncGroupsLoaded)) return E_NOT_READY;
  CAutoCsLock hold(&SyncGroupsLock);
  CSyncGroup* group = platform::ObjectCast<CSyncGroup>(SyncGroup);
  if (group == nullptr) return S_OK;
  platform::Result<bool> deleted = DeleteSyncGroupRecord(group);
  if (!deleted.ok()) {
    return ReportFailedWrite("DeleteSyncGroup - the group was not deleted", deleted.status());
  }
  return S_OK;
}

platform::Status CZAVMaster::AddSyncGroupRecord(CSyncGroup* group) {
  std::string id;
  platform::Status stored;
  {
    CAutoCsLock fields(&group->Lock);
    // A group refused further down keeps the id made here, so a later try stores it under the same
    // one.
    if (group->Id.empty()) group->Id = CreateGuidString();
    id = group->Id;
    stored = InsertGroupRow(&SettingsDatabase, group);
  }
  // Noted before a duplicate is turned into success: the undo below may delete just the row this
  // call wrote, not one from an earlier add.
  bool inserted = stored.ok();
  // A row already stored under the id is the group's: it was added before.
  if (stored.IsExists()) stored = platform::Status::Ok();
  if (stored.ok() && !SyncGroups.Add(group)) {
    stored = platform::Status::FromErrno("list group", id, ENOMEM);
    // A row the delete leaves is loaded at the next start, as if the add had
    // succeeded; the caller is told it failed either way.
    if (inserted) (void)SettingsDatabase.Execute("DELETE FROM syncgroups WHERE Guid = ?;", {id});
  }
  return stored;
}

// Replaces the row in one transaction, so a failed insert brings the deleted row back. A group
// without a row gets one, since a DELETE that matches nothing is no error.
platform::Status CZAVMaster::UpdateSyncGroupRecord(CSyncGroup* group) {
  return SettingsDatabase.RunInTransaction([&] {
    platform::Status deleted =
        SettingsDatabase.Execute("DELETE FROM syncgroups WHERE Guid = ?;", {group->Id});
    if (!deleted.ok()) return deleted;
    return InsertGroupRow(&SettingsDatabase, group);
  });
}

// The row goes first: if that fails, the group stays listed. Remove takes out one listing per
// call.
platform::Result<bool> CZAVMaster::DeleteSyncGroupRecord(CSyncGroup* group) {
  platform::Status deleted =
      SettingsDatabase.Execute("DELETE FROM syncgroups WHERE Guid = ?;", {GroupId(group)});
  if (!deleted.ok()) return deleted;
  return SyncGroups.Remove(group);
}

void CZAVMaster::LoadSyncGroups() {
  CAutoCsLock hold(&SyncGroupsLock);
  platform::Result<std::unique_ptr<SqlQueryResult>> query =
      SettingsDatabase.Query("SELECT * FROM syncgroups;");
  if (!query.ok()) return;
  std::unique_ptr<SqlQueryResult> rows = std::move(query).value();
  for (; rows->HasRow(); rows->Step()) {
    // The loop header still steps to the next row after a continue.
    if (rows->ColumnText(0).empty()) continue;
    platform::ComPtr<CSyncGroup> group;
    if (FAILED(platform::CreateObject(&group, this))) continue;
    // Set directly, since the setters would write the row again. No lock is needed while the new
    // object is known only here.
    group->Id = rows->ColumnText(0);
    group->FriendlyName = rows->ColumnText(1);
    group->StorageFolder = rows->ColumnText(2);
    SyncGroups.Add(group.get());  // a group that cannot be listed is let go
  }
  // The loop also ends when a read fails, and step_status tells that from the real end. It must be
  // read before the rows are handed back.
  SyncGroupsLoaded = rows->step_status().ok();
  SettingsDatabase.FreeResult(std::move(rows));
}
