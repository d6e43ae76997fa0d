// CZAVMaster: the user administration of IZAVMaster.
#include <limits>

#include "common/auto_cs_lock.h"
#include "host/user.h"
#include "host/zav_master.h"
#include "platform/volume_space.h"

// Without UsersLock: a long recount holds it, and the count is one value.
HRESULT CZAVMaster::get_UserCount(uint32_t* pVal) NO_THREAD_SAFETY_ANALYSIS {
  *pVal = static_cast<uint32_t>(Users.Count());
  return S_OK;
}

HRESULT CZAVMaster::GetUserAtIndex(uint32_t Index, platform::ComPtr<IUser>* User) {
  CAutoCsLock hold(&UsersLock);
  // Larger values would turn negative in the cast. A miss leaves *User as it was, whereas
  // GetUserWithId sets it to null.
  if (Index <= INT32_MAX) {
    platform::ComPtr<CUser> user = Users.At(static_cast<int32_t>(Index));
    if (user) *User = user;
  }
  return S_OK;
}

HRESULT CZAVMaster::GetUserWithId(const std::string& UserId, platform::ComPtr<IUser>* User) {
  CAutoCsLock hold(&UsersLock);
  *User = Users.FindById(UserId, UserList::Order::kOldestFirst);
  return S_OK;
}

HRESULT CZAVMaster::AddUser(IUser* User) {
  // Asked before UsersLock is taken, because LoadUsers sets the flag while holding that lock.
  if (!AwaitLoaded(UsersLoaded)) return E_NOT_READY;
  CAutoCsLock hold(&UsersLock);
  CUser* user = platform::ObjectCast<CUser>(User);
  // Null and objects of another class are ignored and still give S_OK.
  if (user == nullptr) return S_OK;
  platform::Status added = AddUserRecord(user);
  return added.ok() ? S_OK : ReportFailedWrite("AddUser - the user was not added", added);
}

HRESULT CZAVMaster::DeleteUser(IUser* User) {
  if (!AwaitLoaded(UsersLoaded)) return E_NOT_READY;
  CAutoCsLock hold(&UsersLock);
  CUser* user = platform::ObjectCast<CUser>(User);
  if (user == nullptr) return S_OK;
  // Only the status counts here: deleting a user who is not listed also gives S_OK.
  platform::Result<bool> deleted = DeleteUserRecord(user);
  return deleted.ok() ? S_OK
                      : ReportFailedWrite("DeleteUser - the user was not deleted", deleted.status());
}

HRESULT CZAVMaster::GetStorageFolderWithLeastFreeSpace(uint64_t* TotalBytes, uint64_t* UsedBytes,
                                                       std::string* pVal) {
  CAutoCsLock hold(&UsersLock);
  // Starts at the maximum so that a readable volume with less free space takes its place. The
  // comparison is strict, so a later visited user with equal space does not replace the kept one.
  uint64_t least_free = std::numeric_limits<uint64_t>::max();
  bool kept = false;
  platform::VolumeSpace kept_space;
  std::string kept_folder;
  // From the last user, so among equals the latest added wins.
  Users.ForEach(UserList::Order::kNewestFirst, [&](CUser* user) {
    // StorageFolder is guarded by the user's own lock, taken after UsersLock.
    CAutoCsLock fields(&user->Lock);
    platform::VolumeSpace space;
    // Leaves only the lambda: a user whose volume cannot be queried is passed over and the walk
    // goes on.
    if (!platform::GetVolumeSpace(user->StorageFolder, &space)) return;
    if (space.free_bytes < least_free) {
      least_free = space.free_bytes;
      kept = true;
      kept_space = space;
      kept_folder = user->StorageFolder;
    }
  });
  // With no readable volume all three outputs keep the caller's values. With 1000 bytes in total
  // and 700 free, UsedBytes becomes 300.
  if (kept) {
    *pVal = kept_folder;
    *TotalBytes = kept_space.total_bytes;
    *UsedBytes = kept_space.total_bytes - kept_space.free_bytes;
  }
  return S_OK;
}
