// The depth-first folder-tree walk that holds one folder open at a time.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_system_internal.h"

namespace platform {

namespace {

// One folder on the way down from the walk's start.
struct Level {
  dev_t device;
  ino_t inode;
  size_t parent_length;  // of the path above it
  size_t name_offset;    // where its name begins in the path
  std::vector<std::string> to_enter;  // its subfolders still to enter, the next last
};

std::string& Append(std::string& path, const std::string& name) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path.append(name);
}

int OpenSubfolder(int fd, const std::string& name, bool one_file_system) {
  return OpenBeneath(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW,
                     0, one_file_system ? RESOLVE_NO_XDEV : 0);
}

}  // namespace

Status WalkFolderTree(int dir_fd, const std::string& start_path, const FolderWalk& walk) {
  std::string path = start_path;
  std::vector<Level> levels;
  // The deepest folder below the start, when the walk is below it.
  Descriptor current(-1);
  auto arrive = [&](int fd, size_t parent_length, size_t name_offset) -> Status {
    struct stat st;
    if (fstat(fd, &st) != 0) return Status::FromErrno("stat", path, errno);
    Level level{st.st_dev, st.st_ino, parent_length, name_offset, {}};
    if (Status entered = walk.enter(WalkedFolder{fd, st, path}, &level.to_enter); !entered.ok()) {
      return entered;
    }
    std::reverse(level.to_enter.begin(), level.to_enter.end());
    levels.push_back(std::move(level));
    return Status::Ok();
  };
  if (Status arrived = arrive(dir_fd, 0, 0); !arrived.ok()) return arrived;
  while (!levels.empty()) {
    int fd = levels.size() == 1 ? dir_fd : current.get();
    Level& level = levels.back();
    if (!level.to_enter.empty()) {
      std::string name = std::move(level.to_enter.back());
      level.to_enter.pop_back();
      size_t parent_length = path.size();
      Append(path, name);
      Descriptor child(OpenSubfolder(fd, name, walk.one_file_system));
      if (child.get() < 0) {
        if (!walk.pass_over_unopenable) return Status::FromErrno("open", path, errno);
        path.resize(parent_length);
        continue;
      }
      // The folder above is opened again through ".." on the way back.
      current = std::move(child);
      if (Status arrived = arrive(current.get(), parent_length, path.size() - name.size());
          !arrived.ok()) {
        return arrived;
      }
      continue;
    }
    if (walk.leave) {
      if (Status left = walk.leave(fd, path); !left.ok()) return left;
    }
    if (levels.size() == 1) return Status::Ok();
    std::string child_path = path;
    std::string name = path.substr(level.name_offset);
    path.resize(level.parent_length);
    levels.pop_back();
    if (levels.size() == 1) {
      current = Descriptor(-1);
      fd = dir_fd;
    } else {
      Descriptor up(openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat st;
      if (up.get() < 0 || fstat(up.get(), &st) != 0) return Status::FromErrno("open", path, errno);
      // Moved meanwhile: ".." is no longer the folder the walk came down from.
      if (st.st_dev != levels.back().device || st.st_ino != levels.back().inode) {
        return Status::FromErrno("walk", child_path, ESTALE);
      }
      current = std::move(up);
      fd = current.get();
    }
    if (walk.left) {
      if (Status left = walk.left(fd, name, child_path); !left.ok()) return left;
    }
  }
  return Status::Ok();
}

}  // namespace platform
