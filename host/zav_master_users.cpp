// CZAVMaster: the user administration of IZAVMaster.
#include <limits>

#include "common/auto_cs_lock.h"
#include "host/user.h"
#include "host/zav_master.h"
#include "platform/volume_space.h"

namespace {

// The list holds IUser pointers; only CUser objects get in.
CUser* ListedUser(void* item) { return static_cast<CUser*>(static_cast<IUser*>(item)); }

}  // namespace

HRESULT CZAVMaster::get_UserCount(uint32_t* pVal) {
  *pVal = static_cast<uint32_t>(Users.GetCount());
  return S_OK;
}

HRESULT CZAVMaster::GetUserAtIndex(uint32_t Index, platform::ComPtr<IUser>* User) {
  CAutoCsLock hold(&UsersLock);
  void* item = nullptr;
  if (Index <= INT32_MAX && Users.GetAt(static_cast<int32_t>(Index), &item)) {
    *User = static_cast<IUser*>(item);
  }
  return S_OK;
}

HRESULT CZAVMaster::GetUserWithId(const std::string& UserId, platform::ComPtr<IUser>* User) {
  *User = nullptr;
  CAutoCsLock hold(&UsersLock);
  void* item = nullptr;
  for (int32_t i = 0; Users.GetAt(i, &item); ++i) {
    CUser* user = ListedUser(item);
    CAutoCsLock fields(&user->Lock);
    if (user->Id == UserId) {
      *User = static_cast<IUser*>(user);
      break;
    }
  }
  return S_OK;
}

HRESULT CZAVMaster::AddUser(IUser* User) {
  if (!AwaitLoaded(UsersLoaded)) return E_NOT_READY;
  CAutoCsLock hold(&UsersLock);
  CUser* user = platform::ObjectCast<CUser>(User);
  if (user == nullptr) return S_OK;
  user->AddRef();  // the list's reference
  if (!AddUserRecord(user)) user->Release();
  return S_OK;
}

HRESULT CZAVMaster::DeleteUser(IUser* User) {
  if (!AwaitLoaded(UsersLoaded)) return E_NOT_READY;
  CAutoCsLock hold(&UsersLock);
  CUser* user = platform::ObjectCast<CUser>(User);
  if (user != nullptr && DeleteUserRecord(user)) user->Release();
  return S_OK;
}

HRESULT CZAVMaster::GetStorageFolderWithLeastFreeSpace(uint64_t* TotalBytes, uint64_t* UsedBytes,
                                                       std::string* pVal) {
  CAutoCsLock hold(&UsersLock);
  uint64_t least_free = std::numeric_limits<uint64_t>::max();
  bool kept = false;
  platform::VolumeSpace kept_space;
  std::string kept_folder;
  // From the last user, so among equals the latest added wins.
  for (int32_t i = Users.GetCount() - 1; i >= 0; --i) {
    void* item = nullptr;
    if (!Users.GetAt(i, &item)) continue;
    CUser* user = ListedUser(item);
    CAutoCsLock fields(&user->Lock);
    platform::VolumeSpace space;
    if (!platform::GetVolumeSpace(user->StorageFolder, &space)) continue;
    if (space.free_bytes < least_free) {
      least_free = space.free_bytes;
      kept = true;
      kept_space = space;
      kept_folder = user->StorageFolder;
    }
  }
  if (kept) {
    *pVal = kept_folder;
    *TotalBytes = kept_space.total_bytes;
    *UsedBytes = kept_space.total_bytes - kept_space.free_bytes;
  }
  return S_OK;
}
