// What the file-system files share: the enumeration of an open folder, opening
// below a folder, the tree walk, the temporaries' name prefix and the removal
// test seam.
#ifndef PLATFORM_FILE_SYSTEM_INTERNAL_H_
#define PLATFORM_FILE_SYSTEM_INTERNAL_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/event.h"
#include "platform/file_system.h"

namespace platform {

// Closes the descriptor it holds.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// openat2 of `relative` below the open folder `dir_fd` with RESOLVE_BENEATH,
// RESOLVE_NO_SYMLINKS and RESOLVE_NO_MAGICLINKS (and `extra_resolve`); final
// "/"s are ignored and "" is the folder itself. A path longer than one call
// takes is opened a part at a time, each part below the last. -1 with errno
// on failure.
int OpenBeneath(int dir_fd, const std::string& relative, int flags, mode_t mode,
                uint64_t extra_resolve = 0);

// The file that `path_fd` (an O_PATH descriptor of a regular file) holds,
// opened for reading through /proc/self/fd: the very file that was checked,
// whatever its name means by now. -1 with errno on failure.
int ReopenForReading(int path_fd);

// One folder of a tree walk: open as `fd` (readable), `path` its path as the
// walk names it (its start path and the names down to it, "/" between).
struct WalkedFolder {
  int fd;
  const struct stat& st;
  const std::string& path;
};

// What a walk does in each folder.
struct FolderWalk {
  // On arriving at a folder: the names of the subfolders to enter, in order.
  std::function<Status(const WalkedFolder& folder, std::vector<std::string>* subfolders)> enter;
  // Once every subfolder it named was left, the folder still open; may be empty.
  std::function<Status(int fd, const std::string& path)> leave;
  // In a folder, after its subfolder `name` (named `path`) was left; may be empty.
  std::function<Status(int fd, const std::string& name, const std::string& path)> left;
  // A subfolder that cannot be opened (gone meanwhile, a link, ...) is passed
  // over rather than ending the walk.
  bool pass_over_unopenable = false;
  // A subfolder that is a mount point ends the walk with EXDEV.
  bool one_file_system = false;
};

// Walks the tree of the open folder `dir_fd`, named `path`, depth first.
// Whatever its depth, it holds at most three descriptors besides `dir_fd` (the
// hooks' own aside) and remembers only the way down: it goes back up through
// "..", checked to be the folder it came down from (else ESTALE), so a folder
// moved meanwhile cannot lead it out of the tree. Subfolders are entered
// without following links. The first failure of a hook or of the walk ends it.
Status WalkFolderTree(int dir_fd, const std::string& path, const FolderWalk& walk);

// Names of atomic-replace temporaries begin with this; listings never report them.
inline constexpr std::string_view kReplaceTemporaryPrefix = ".zavtmp-";

// Entries of the open folder `dir_fd` whose names match `pattern`, without "."
// and "..", sorted by name; temporaries only with `with_temporaries`. `dir_fd`
// stays open and its position is not used. False when the folder cannot be read.
bool ReadDirectoryEntries(int dir_fd, std::string_view pattern, bool with_temporaries,
                          std::vector<DirEntry>* entries);

// Calls `visit` with the name of each entry of the open folder `dir_fd` but
// "." and "..", in the file system's order, and whether it is a folder (links
// are not). Reads the entry type where the file system gives it, so only
// unknown types cost a stat. False when the folder cannot be read.
bool ForEachEntryKind(int dir_fd,
                      const std::function<void(const char* name, bool is_directory)>& visit);

// Names of the subfolders of the open folder `dir_fd` (links excluded),
// sorted like ReadDirectoryEntries; types read as ForEachEntryKind reads them.
bool ReadSubfolderNames(int dir_fd, std::vector<std::string>* names);

// A fresh temporary name for ReplaceFileAtomically and its kin.
std::string NewTemporaryName();
// Removes the temporaries that writers left in the open folder when they died.
void RemoveStaleTemporariesAt(int dir_fd);

FolderStamp StampOf(const struct stat& st);

// Deletes what the open folder `dir_fd` holds, as DeleteFolderTree does below
// its root; `path` names it in failures. Once `stop` (when given) is set, the
// walk ends before the next entry with ECANCELED.
Status DeleteContentsAt(int dir_fd, const std::string& path, bool recurse,
                        const Event* stop = nullptr);

// True when a living ScopedRemoveFileFailure makes removing `path` fail.
bool RemoveFailureInjected(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_FILE_SYSTEM_INTERNAL_H_
