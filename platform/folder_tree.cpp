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

bool Stopped(const Event* stop) { return stop != nullptr && stop->IsSet(); }

Status Canceled(const std::string& path) { return Status::FromErrno("delete", path, ECANCELED); }

// Deletes the files and links of the open folder `dir_fd`, each it can until
// `stop` is set; the first failure when any stayed, ECANCELED once stopped. A
// folder that cannot be read holds nothing.
Status DeleteFilesAt(int dir_fd, const std::string& path, const Event* stop) {
  // Deleted as they are read: a folder of many files costs no list of them.
  Status first_failure;
  bool stopped = false;
  // A failed read leaves entries, which the folder's own removal then reports.
  (void)ForEachEntryKind(dir_fd, [&](const char* name, bool is_directory) {
    if (is_directory || stopped) return;
    if ((stopped = Stopped(stop))) {
      first_failure = Canceled(path);
      return;
    }
    Status removed = UnlinkAt(dir_fd, name, Join(path, name), 0);
    if (!removed.ok() && first_failure.ok()) first_failure = std::move(removed);
  });
  return first_failure;
}

}  // namespace

Status DeleteContentsAt(int dir_fd, const std::string& path, bool recurse, const Event* stop) {
  FolderWalk walk;
  walk.enter = [recurse, stop](const WalkedFolder& folder, std::vector<std::string>* subfolders) {
    if (Stopped(stop)) return Canceled(folder.path);
    // One that cannot be read holds none; removing it then says why.
    if (recurse) (void)ReadSubfolderNames(folder.fd, subfolders);
    return Status::Ok();
  };
  walk.leave = [stop](int fd, const std::string& path) { return DeleteFilesAt(fd, path, stop); };
  walk.left = [](int fd, const std::string& name, const std::string& child_path) {
    return UnlinkAt(fd, name, child_path, AT_REMOVEDIR);
  };
  // A mount point below is no part of the tree.
  walk.one_file_system = true;
  return WalkFolderTree(dir_fd, path, walk);
}

Status CreateFolders(const std::string& path) {
  // A folder made and lost to a power loss would take what is answered
  // below it along.
  Status synced;
  auto create = [&](size_t end) {
    std::string folder = path.substr(0, end);
    Status created = CreateFolder(folder);
    if (created.ok() && synced.ok()) synced = SyncFolder(ParentOf(folder));
    return created;
  };
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    (void)create(slash);  // most exist already
  }
  Status created = path.ends_with('/') ? Status::Ok() : create(path.size());
  if (!IsDirectoryPath(path)) return created.ok() ? Status::FromErrno("mkdir", path, ENOTDIR) : created;
  return synced;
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
