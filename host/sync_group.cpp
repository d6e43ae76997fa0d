// CSyncGroup: the ISyncGroup texts.
#include "host/sync_group.h"

#include "common/auto_cs_lock.h"
#include "host/zav_master.h"

HRESULT CSyncGroup::ReadText(const std::string& member, std::string* pVal) {
  CAutoCsLock hold(&Lock);
  *pVal = member;
  return S_OK;
}

HRESULT CSyncGroup::WriteText(std::string* member, const std::string& newVal) {
  CAutoCsLock hold(&Lock);
  *member = newVal;
  CZAVMaster* master = GetMaster();
  if (!Id.empty() && master != nullptr) (void)master->UpdateSyncGroupRecord(this);
  return S_OK;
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
