// CUser::RecalculateStorageUsed: the engine's recount of a user's used storage.
#include "common/auto_cs_lock.h"
#include "common/path_utils.h"
#include "host/folder_dat_size.h"
#include "host/user.h"

void CUser::RecalculateStorageUsed(const platform::Event* stop) {
  std::string folder;
  {
    CAutoCsLock hold(&Lock);
    folder = StorageFolder;
    // The user's own id for both types: a sync user's files under its group's id do not count.
    AppendPathComponent(folder, Id, true);
  }
  uint64_t total = 0;
  if (GetFolderDatFileSize(folder, &total, stop)) StorageUsed = total;
}
