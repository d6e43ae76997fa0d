// Folder creation and tree deletion through the platform file system.
#include "common/file_utils.h"

#include <vector>

#include "common/path_utils.h"
#include "platform/file_system.h"

bool IsDirectory(const std::string& path) { return platform::IsDirectoryPath(path); }

bool GetFileSizeAndTime(const std::string& path, uint64_t* size, uint64_t* last_write) {
  platform::FileTime time = 0;
  if (!platform::GetFileInfo(path, size, &time)) return false;
  *last_write = static_cast<uint64_t>(time);
  return true;
}

bool CreateFolderPath(const std::string& path) {
  if (path.empty() || path.back() != '/') return true;
  // Existing folders (and the root) fail to be created; that is expected.
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (slash > 0) platform::CreateFolder(MakeLongPath(path.substr(0, slash)));
  }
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

// Subfolders go first; one that cannot be emptied stops the walk before any
// file of this folder is touched. A file that cannot be deleted keeps its
// folder, while the other files of that folder are gone. Links are deleted as
// files, never followed.
bool DeleteFolderContents(const std::string& path, bool recurse) {
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(path, "*.*", &entries);
  if (recurse) {
    for (const auto& entry : entries) {
      if (!entry.is_directory) continue;
      std::string child = path;
      AppendPathComponent(child, entry.name, true);
      if (!DeleteFolderContents(child, true)) return false;
    }
  }
  platform::ListDirectory(path, "*.*", &entries);
  size_t files = 0;
  size_t deleted = 0;
  for (const auto& entry : entries) {
    if (entry.is_directory) continue;
    ++files;
    std::string file = path;
    AppendPathComponent(file, entry.name, true);
    if (platform::RemoveFile(file)) ++deleted;
  }
  if (deleted != files) return false;
  return platform::RemoveFolder(path);
}

// There is no recycle bin to move items to: every delete is permanent (callers
// ask for that anyway).
int ShellDeletePath(const std::string& path, bool /*permanent*/) {
  if (platform::IsProtectedRoot(path)) return -99;
  if (!platform::PathExists(path)) return 2;
  bool removed = platform::IsDirectoryPath(path) && !platform::IsSymbolicLink(path)
                     ? DeleteFolderContents(path, true)
                     : platform::RemoveFile(path);
  return removed ? 0 : 1;
}
