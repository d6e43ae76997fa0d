// CUser::RecalculateStorageUsed: the engine's recount of a user's used storage.
#include "common/auto_cs_lock.h"
#include "common/path_utils.h"
#include "host/folder_dat_size.h"
#include "host/user.h"

void CUser::RecalculateStorageUsed(const platform::Event* stop) {
  std::string storage_folder, id;
  {
    CAutoCsLock hold(&Lock);
    storage_folder = StorageFolder;
    // The user's own id for both types: a sync user's files under its group's id do not count.
    id = Id;
  }
  // The storage folder is the administrator's choice; the user's folder in it
  // must be a folder, never a link.
  // A relative one, kept from before they had to be absolute, names nothing.
  uint64_t total = 0;
  if (!IsAbsoluteFolderPath(storage_folder)) {
    StorageUsed = total;
    return;
  }
  platform::Result<platform::ConfinedRoot> root = platform::ConfinedRoot::OpenIn(storage_folder, id);
  if (!root.ok() || GetFolderDatFileSize(*root, "", &total, stop)) StorageUsed = total;
}
