// Folder-tree creation, and deletion by openat/unlinkat relative to each open folder.
#include "platform/folder_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_system.h"
#include "platform/file_system_internal.h"

namespace platform {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

Status UnlinkAt(int dir_fd, const std::string& name, const std::string& path, int flags) {
  if (flags == 0 && RemoveFailureInjected(path)) return Status::FromErrno("unlink", path, EACCES);
  if (unlinkat(dir_fd, name.c_str(), flags) == 0) return Status::Ok();
  return Status::FromErrno(flags == 0 ? "unlink" : "rmdir", path, errno);
}

}  // namespace

// A folder that cannot be read holds nothing.
Status DeleteContentsAt(int dir_fd, const std::string& path, bool recurse) {
  std::vector<DirEntry> entries;
  ReadDirectoryEntries(dir_fd, "*", true, &entries);
  if (recurse) {
    for (const DirEntry& entry : entries) {
      if (!entry.is_directory) continue;
      std::string child_path = Join(path, entry.name);
      int child = openat(dir_fd, entry.name.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) return Status::FromErrno("open", child_path, errno);
      Status emptied = DeleteContentsAt(child, child_path, true);
      close(child);
      if (!emptied.ok()) return emptied;
      Status removed = UnlinkAt(dir_fd, entry.name, child_path, AT_REMOVEDIR);
      if (!removed.ok()) return removed;
    }
  }
  ReadDirectoryEntries(dir_fd, "*", true, &entries);
  Status first_failure;
  for (const DirEntry& entry : entries) {
    if (entry.is_directory) continue;
    Status removed = UnlinkAt(dir_fd, entry.name, Join(path, entry.name), 0);
    if (!removed.ok() && first_failure.ok()) first_failure = std::move(removed);
  }
  return first_failure;
}

Status CreateFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    (void)CreateFolder(path.substr(0, slash));  // most exist already
  }
  Status created = CreateFolder(path);
  if (IsDirectoryPath(path)) return Status::Ok();
  return created.ok() ? Status::FromErrno("mkdir", path, ENOTDIR) : created;
}

Status DeleteFolderTree(const std::string& given_path, bool recurse) {
  // A final "/" would make lstat and O_NOFOLLOW resolve a link named as the root.
  std::string path = given_path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Status::FromErrno("stat", path, errno);
  if (S_ISLNK(st.st_mode)) return RemoveFile(path);
  int dir_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return Status::FromErrno("open", path, errno);
  Status emptied = DeleteContentsAt(dir_fd, path, recurse);
  close(dir_fd);
  if (!emptied.ok()) return emptied;
  return RemoveFolder(path);
}

}  // namespace platform
