// A test seam over durability: which changes of files and folders no sync had
// made durable at a point of a test (what a power loss there could undo), and
// syncs that fail.
#ifndef PLATFORM_UNSYNCED_CHANGES_H_
#define PLATFORM_UNSYNCED_CHANGES_H_

#include <functional>
#include <string>
#include <vector>

namespace platform {

// While one lives, the platform's calls note each change they make against
// the file or folder it changed, known by its device and inode: a file's
// data written, a folder's entries (one made, renamed or removed). A sync of
// a file or folder makes what was noted against it durable, a syncfs what was
// noted on its file system. A sync of a path that `fails` picks fails with
// EIO and makes nothing durable. One at a time.
class ScopedUnsyncedChanges {
 public:
  explicit ScopedUnsyncedChanges(std::function<bool(const std::string& path)> fails = nullptr);
  ~ScopedUnsyncedChanges();
  ScopedUnsyncedChanges(const ScopedUnsyncedChanges&) = delete;
  ScopedUnsyncedChanges& operator=(const ScopedUnsyncedChanges&) = delete;

  // The present paths of the files and folders with changes no sync has made
  // durable, sorted; one removed since counts no more.
  std::vector<std::string> Paths() const;
};

// For the platform's calls. Each costs one atomic load while no seam lives.
bool UnsyncedChangesNoted();
// The file or folder open on `fd` changed.
void NoteChange(int fd);
// The entry `name` of the folder open on `folder_fd` was made, renamed or
// removed: the folder changed, and an entry renamed there keeps what was
// noted against it, under its new path.
void NoteEntryChange(int folder_fd, const std::string& name);
// The same for the entry at `path`, resolved as usual.
void NoteEntryChangeAt(const std::string& path);
// For a library that writes and syncs through descriptors of its own: the
// file at `path` (links followed) changed, and what was noted against the
// file or folder at `path` was made durable by the library's own sync.
void NoteChangeAt(const std::string& path);
void NoteSyncedAt(const std::string& path);
// True when such a library's sync of the file at `path` is to fail with EIO,
// the seam picking its path.
bool SyncFailsAt(const std::string& path);
// fsync of `fd` (fdatasync with `data_only`): -1 with errno EIO when the
// seam picks its path, else the call's own result.
int SyncDescriptor(int fd, bool data_only);
// syncfs of the file system `fd` lies on, the same way.
int SyncFileSystemOf(int fd);

}  // namespace platform

#endif  // PLATFORM_UNSYNCED_CHANGES_H_
