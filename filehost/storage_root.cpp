// Opening a user's storage root.
#include "filehost/storage_root.h"

#include <cerrno>
#include <utility>

#include "common/path_utils.h"
#include "filehost/client_path.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"

// Turns a storage folder and a leaf name into an open root. OpenStorageRoot runs the name check
// before it touches the disk, so a refused name neither makes folders nor opens one.
// OpenKeptStorageRoot asks the caller's KeptRoot first, goes through OpenStorageRoot on a miss,
// and then shares the new root with that KeptRoot.
bool IsStorageRootName(const std::string& storage_folder, std::string_view leaf) {
  return IsAbsoluteFolderPath(storage_folder) && IsPlainPathComponent(leaf);
}

platform::Result<platform::ConfinedRoot> OpenStorageRoot(const std::string& storage_folder,
                                                         std::string_view leaf, bool create) {
  std::string name(leaf);
  if (!IsStorageRootName(storage_folder, name)) {
    return platform::Status::FromErrno("open", storage_folder + "/" + name, EINVAL);
  }
  if (create) {
    // Failures show in the open below, which says why. A link in the
    // leaf's place stays, and the open refuses it.
    (void)platform::CreateFolders(storage_folder + "/" + name);
  }
  return platform::ConfinedRoot::OpenIn(storage_folder, name);
}

platform::Result<std::shared_ptr<const platform::ConfinedRoot>> OpenKeptStorageRoot(
    platform::KeptRoot* kept, const std::string& storage_folder, std::string_view leaf,
    bool create) {
  std::string key = storage_folder + "/" + std::string(leaf);
  // A hit returns here, without the name check and without regard to `create`.
  if (std::shared_ptr<const platform::ConfinedRoot> root = kept->Find(key)) return root;
  platform::Result<platform::ConfinedRoot> opened = OpenStorageRoot(storage_folder, leaf, create);
  // A failed open is not kept, so a later call tries again.
  if (!opened.ok()) return opened.status();
  auto root = std::make_shared<const platform::ConfinedRoot>(std::move(opened).value());
  kept->Keep(key, root);
  return root;
}
