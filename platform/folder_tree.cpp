// Folder-tree creation, and deletion by openat/unlinkat relative to each open folder.
#include "platform/folder_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_system.h"
#include "platform/file_system_internal.h"
#include "platform/last_error.h"

namespace platform {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool UnlinkAt(int dir_fd, const std::string& name, const std::string& path, int flags) {
  if (flags == 0 && RemoveFailureInjected(path)) {
    RecordError("unlink", path, EACCES);
    return false;
  }
  if (unlinkat(dir_fd, name.c_str(), flags) == 0) return true;
  RecordError(flags == 0 ? "unlink" : "rmdir", path, errno);
  return false;
}

}  // namespace

// A folder that cannot be read holds nothing.
bool DeleteContentsAt(int dir_fd, const std::string& path, bool recurse) {
  std::vector<DirEntry> entries;
  ReadDirectoryEntries(dir_fd, "*", true, &entries);
  if (recurse) {
    for (const DirEntry& entry : entries) {
      if (!entry.is_directory) continue;
      std::string child_path = Join(path, entry.name);
      int child = openat(dir_fd, entry.name.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        RecordError("open", child_path, errno);
        return false;
      }
      bool emptied = DeleteContentsAt(child, child_path, true);
      close(child);
      if (!emptied || !UnlinkAt(dir_fd, entry.name, child_path, AT_REMOVEDIR)) return false;
    }
  }
  ReadDirectoryEntries(dir_fd, "*", true, &entries);
  size_t files = 0;
  size_t deleted = 0;
  for (const DirEntry& entry : entries) {
    if (entry.is_directory) continue;
    ++files;
    if (UnlinkAt(dir_fd, entry.name, Join(path, entry.name), 0)) ++deleted;
  }
  return deleted == files;
}

bool CreateFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    CreateFolder(path.substr(0, slash));
  }
  CreateFolder(path);
  return IsDirectoryPath(path);
}

bool DeleteFolderTree(const std::string& given_path, bool recurse) {
  // A final "/" would make lstat and O_NOFOLLOW resolve a link named as the root.
  std::string path = given_path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    RecordError("stat", path, errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) return RemoveFile(path);
  int dir_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) {
    RecordError("open", path, errno);
    return false;
  }
  bool emptied = DeleteContentsAt(dir_fd, path, recurse);
  close(dir_fd);
  return emptied && RemoveFolder(path);
}

}  // namespace platform
