// Folder creation and tree deletion through the platform file system.
#include "common/file_utils.h"

#include <cerrno>
#include <vector>

#include "platform/file_system.h"
#include "platform/folder_tree.h"

namespace {

platform::Status RefusedRoot(const std::string& path) {
  return platform::Status::Failed("delete", path, "a protected root");
}

}  // namespace

bool IsDirectory(const std::string& path) { return platform::IsDirectoryPath(path); }

platform::Status CreateFolderPath(const std::string& path) {
  if (path.empty() || path.back() != '/') return platform::Status::Ok();
  return platform::CreateFolders(path);
}

platform::Status RemoveFolderTree(const std::string& path, bool recurse) {
  if (platform::IsProtectedRoot(path)) return RefusedRoot(path);
  if (!recurse) {
    platform::Result<std::vector<platform::DirEntry>> entries =
        platform::ListDirectory(path, "*.*");
    if (entries.ok()) {
      for (const auto& entry : *entries) {
        if (entry.is_directory) return platform::Status::FromErrno("delete", path, ENOTEMPTY);
      }
    }
  }
  return platform::DeleteFolderTree(path, recurse);
}

// There is no recycle bin to move items to: every delete is permanent.
platform::Status DeletePath(const std::string& path) {
  if (platform::IsProtectedRoot(path)) return RefusedRoot(path);
  // A link to a folder goes as a link: the tree walk never follows one.
  if (platform::IsDirectoryPath(path)) return platform::DeleteFolderTree(path, true);
  return platform::RemoveFile(path);
}
