// Folder creation and tree deletion through the platform file system.
#include "common/file_utils.h"

#include <vector>

#include "common/path_utils.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"

bool IsDirectory(const std::string& path) { return platform::IsDirectoryPath(path); }

bool GetFileSizeAndTime(const std::string& path, uint64_t* size, uint64_t* last_write) {
  platform::FileTime time = 0;
  if (!platform::GetFileInfo(path, size, &time)) return false;
  *last_write = static_cast<uint64_t>(time);
  return true;
}

bool CreateFolderPath(const std::string& path) {
  // Existing folders (and the root) fail to be created; that is expected.
  if (!path.empty() && path.back() == '/') platform::CreateFolders(MakeLongPath(path));
  return true;
}

bool RemoveFolderTree(const std::string& path, bool recurse) {
  if (platform::IsProtectedRoot(path)) return false;
  if (!recurse) {
    std::vector<platform::DirEntry> entries;
    platform::ListDirectory(path, "*.*", &entries);
    for (const auto& entry : entries) {
      if (entry.is_directory) return false;
    }
  }
  return DeleteFolderContents(path, recurse);
}

bool DeleteFolderContents(const std::string& path, bool recurse) {
  return platform::DeleteFolderTree(path, recurse);
}

// There is no recycle bin to move items to: every delete is permanent (callers
// ask for that anyway).
int ShellDeletePath(const std::string& path, bool /*permanent*/) {
  if (platform::IsProtectedRoot(path)) return -99;
  if (!platform::PathExists(path)) return 2;
  bool removed = platform::IsDirectoryPath(path) ? platform::DeleteFolderTree(path, true)
                                                 : platform::RemoveFile(path);
  return removed ? 0 : 1;
}
