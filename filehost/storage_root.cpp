// Opening a user's storage root.
#include "filehost/storage_root.h"

#include <cerrno>

#include "filehost/client_path.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"

bool IsStorageRootName(const std::string& storage_folder, std::string_view leaf) {
  return !storage_folder.empty() && IsPlainPathComponent(leaf);
}

platform::Result<platform::ConfinedRoot> OpenStorageRoot(const std::string& storage_folder,
                                                         std::string_view leaf, bool create) {
  std::string name(leaf);
  if (!IsStorageRootName(storage_folder, name)) {
    return platform::Status::FromErrno("open", storage_folder + "/" + name, EINVAL);
  }
  if (create) {
    // Failures show in the open below, which says why.
    (void)platform::CreateFolders(storage_folder);
    // A link in the leaf's place stays, and the open refuses it.
    (void)platform::CreateFolder(storage_folder + "/" + name);
  }
  return platform::ConfinedRoot::OpenIn(storage_folder, name);
}
