// CSyncGroup: the ISyncGroup texts.
#include "host/sync_group.h"

#include "common/auto_cs_lock.h"
#include "host/zav_master.h"

// Copies the text while Lock is held, so a reader never sees one that a setter is halfway through
// changing.
HRESULT CSyncGroup::ReadText(const std::string& member, std::string* pVal) {
  CAutoCsLock hold(&Lock);
  *pVal = member;
  return S_OK;
}

HRESULT CSyncGroup::WriteText(std::string* member, const std::string& newVal) {
  CAutoCsLock hold(&Lock);
  // The old text is set aside before the new one goes in, because the row is written from the
  // group itself and the change may have to be undone.
  std::string old = std::move(*member);
  *member = newVal;
  // Without an id the group has no row yet, so the change stays in memory.
  if (Id.empty()) return S_OK;
  platform::Status stored = master_->UpdateSyncGroupRecord(this);
  if (stored.ok()) return S_OK;
  // The row keeps the old text: so does the group.
  *member = std::move(old);
  return ReportFailedWrite("SyncGroup - the group was not changed", stored);
}

HRESULT CSyncGroup::get_Id(std::string* pVal) { return ReadText(Id, pVal); }
HRESULT CSyncGroup::get_FriendlyName(std::string* pVal) { return ReadText(FriendlyName, pVal); }
HRESULT CSyncGroup::put_FriendlyName(const std::string& newVal) {
  return WriteText(&FriendlyName, newVal);
}
HRESULT CSyncGroup::get_StorageFolder(std::string* pVal) { return ReadText(StorageFolder, pVal); }
HRESULT CSyncGroup::put_StorageFolder(const std::string& newVal) {
  return WriteText(&StorageFolder, newVal);
}
