// CSyncGroup: a named group of sync users, who belong to it through their
// SyncGroupId.
#ifndef HOST_SYNC_GROUP_H_
#define HOST_SYNC_GROUP_H_

#include <string>

#include "interfaces/zav_serve_lib.h"
#include "platform/critical_section.h"

class CZAVMaster;

class CSyncGroup : public ISyncGroup {
 public:
  // `master` is the one that lists the group, or will: its settings database
  // stores the group's row. It outlives the group.
  explicit CSyncGroup(CZAVMaster* master) : master_(master) {}

  // ISyncGroup. The setters of a group with an id rewrite its row at once.
  HRESULT get_Id(std::string* pVal) override;
  HRESULT get_FriendlyName(std::string* pVal) override;
  HRESULT put_FriendlyName(const std::string& newVal) override;
  HRESULT get_StorageFolder(std::string* pVal) override;
  HRESULT put_StorageFolder(const std::string& newVal) override;

  // Guards the three texts; held across a setter's row rewrite so the row
  // matches the latest change. Comes after SyncGroupsLock and before the
  // settings database's lock.
  platform::CriticalSection Lock;
  std::string Id;  // lower-case GUID text; empty until the group is added
  std::string FriendlyName;
  std::string StorageFolder;  // stored and reported only

 private:
  HRESULT ReadText(const std::string& member, std::string* pVal);
  HRESULT WriteText(std::string* member, const std::string& newVal);

  CZAVMaster* const master_;
};

#endif  // HOST_SYNC_GROUP_H_
