// ConfinedRoot: a folder opened once, and everything below it reached
// relative to that handle, with no symbolic link followed at any depth.
//
// How to use it: open the root once per task (ConfinedRoot::Open; the root's
// own path is the caller's choice and is resolved as usual), then name what
// lies below it by relative paths: components joined by "/", "" for the root
// itself, a final "/" allowed, never "." or ".." (build them from checked
// names). A link met anywhere on such a path fails the call with ELOOP
// (Status::IsLink), a missing component with ENOENT or ENOTDIR; IsAbsent
// covers both, for callers that answer "not there". Removing or renaming a
// path whose last component is a link acts on the link alone. Folders are
// made owner-only (0700), files too (0600).
//
// Everything resolves with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
// RESOLVE_NO_MAGICLINKS) from the root's handle, so a folder swapped for a
// link between two calls cannot redirect the second one. A path longer than
// one system call takes is resolved a part at a time, each below the last.
#ifndef PLATFORM_CONFINED_ROOT_H_
#define PLATFORM_CONFINED_ROOT_H_

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "platform/time.h"

namespace platform {

// True for a status that says the path is not there: a missing component, or
// a link where none may be followed.
bool IsAbsent(const Status& status);

// What one entry is; links are never described (they fail with ELOOP).
struct EntryInfo {
  bool is_directory = false;
  bool is_regular = false;
  uint64_t size = 0;   // of a regular file
  uint64_t links = 0;  // hard links of the entry
  FileTime last_write = 0;
  FolderStamp stamp;  // of a folder: moves when its entries change
};

// Whether a file may have hard links besides its own name.
enum class HardLinks {
  kAny,
  // Refused with EMLINK when the file has another name too, unless the kernel
  // guards hard links (KernelGuardsHardLinks, platform/hard_link_guard.h).
  kSole,
};

// Which folder a root holds: its device and inode, read once at its opening.
// The folder cannot be freed while it is held open, so no other folder can
// take these numbers meanwhile.
struct FolderIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FolderIdentity&) const = default;
};

class ConfinedRoot {
 public:
  // Opens the folder `path` (links in it followed) as a root.
  static Result<ConfinedRoot> Open(const std::string& path);
  // Opens the folder `name` in `folder` as a root: the folder's path resolved
  // as usual, `name` one plain component that must not be a link itself.
  static Result<ConfinedRoot> OpenIn(const std::string& folder, const std::string& name);

  ~ConfinedRoot();
  ConfinedRoot(ConfinedRoot&& other) noexcept;
  ConfinedRoot& operator=(ConfinedRoot&& other) noexcept;
  ConfinedRoot(const ConfinedRoot&) = delete;
  ConfinedRoot& operator=(const ConfinedRoot&) = delete;

  // The path the root was opened by, ending in "/"; names it in failures.
  const std::string& path() const { return path_; }
  FolderIdentity identity() const { return {opened_stamp_.device, opened_stamp_.inode}; }
  // The stamp of the root's folder read when it was opened.
  const FolderStamp& opened_stamp() const { return opened_stamp_; }

  // The folder `relative` as a root of its own, confined the same way.
  Result<ConfinedRoot> OpenFolder(const std::string& relative) const;

  Result<EntryInfo> Stat(const std::string& relative) const;
  // Shorthands of Stat: false for anything absent or of the other kind.
  bool IsFolder(const std::string& relative) const;
  bool IsRegularFile(const std::string& relative) const;
  // Both name the same existing entry.
  bool IsSameEntry(const std::string& a, const std::string& b) const;
  // The stamp of this root's own folder.
  Result<FolderStamp> Stamp() const;
  // Whether the root's path, its last component not followed, still names
  // the folder this root holds open: false once that folder was moved aside
  // or deleted, or another folder or a link took its name.
  bool IsStillAtPath() const;

  // As platform::ListDirectory, for the folder `relative`.
  Result<std::vector<DirEntry>> List(const std::string& relative,
                                     std::string_view pattern) const;
  // The names of the subfolders of the folder `relative` (links are not
  // folders), in the order of List.
  Result<std::vector<std::string>> ListSubfolders(const std::string& relative) const;
  // The same for this root's own folder, with its stamps from just before and
  // just after the read.
  Result<StampedSubfolderNames> ListStampedSubfolders() const;

  // An existing regular file for reading, and its size when `size` is given.
  // Its type and size are checked before it is opened: a folder, device or
  // FIFO fails with EINVAL and is never opened, a file larger than `max_size`
  // fails with EFBIG.
  Result<File> OpenForReading(const std::string& relative, HardLinks links, uint64_t max_size,
                              uint64_t* size = nullptr) const;
  // The whole file, opened as OpenForReading does; one that grows past
  // `max_size` while it is read fails with EFBIG too.
  Result<std::string> ReadFile(const std::string& relative, HardLinks links,
                               uint64_t max_size) const;

  // Visits the folder `relative` and, depth first, the subfolders that
  // `visit` names for each folder it visits. `visit` gets the folder as a
  // root of its own (valid during the call) and its path below this root (""
  // or ending in "/"), and puts the names of the subfolders to visit next in
  // `subfolders`, in order. One that cannot be entered (gone meanwhile, a
  // link) is passed over. Whatever the tree's depth, the walk holds a few
  // descriptors and keeps only the way down. A failure `visit` returns ends
  // the walk with it.
  using FolderVisit = std::function<Status(const ConfinedRoot& folder, const std::string& relative,
                                           std::vector<std::string>* subfolders)>;
  Status VisitFolders(const std::string& relative, const FolderVisit& visit) const;
  // A new file for writing; fails when the name exists, as a link too.
  Result<File> CreateNew(const std::string& relative) const;
  // Writes a temporary file in the target's folder, syncs it and renames it
  // over `relative` (a link there is replaced, never followed), then syncs
  // the folder. On failure the former entry is left as it was.
  Status ReplaceFile(const std::string& relative, std::string_view content) const;
  // The same, the new file given to `owner` (its group left as it is) before
  // the rename when one is named.
  Status ReplaceFile(const std::string& relative, std::string_view content,
                     std::optional<uid_t> owner) const;
  // The same, the content written by `write` to the new file, for content
  // too large to hold; a failure `write` returns leaves the former entry.
  Status ReplaceFileWith(const std::string& relative,
                         const std::function<Status(File& file)>& write) const;

  // One folder; fails when the name exists.
  Status CreateFolder(const std::string& relative) const;
  // Every missing folder of `relative`, the deepest last; ok when it is then
  // a folder.
  Status CreateFolders(const std::string& relative) const;
  // A file or a link.
  Status RemoveFile(const std::string& relative) const;
  // Moves `from` to `to` below this root; fails when `to` exists.
  Status Rename(const std::string& from, const std::string& to) const;
  // As platform::DeleteFolderTree for the folder `relative` (a link there is
  // removed as a link), with a few descriptors whatever the tree's depth.
  // Without `recurse` a folder that holds subfolders is refused (ENOTEMPTY)
  // before anything in it goes. A mount point, there or below, is refused
  // with EXDEV, and "" deletes the root folder itself unless IsProtectedRoot
  // refuses its path. Once `stop` (when given) is set, the deletion ends
  // before the next entry with ECANCELED, what it has not reached in place.
  Status DeleteTree(const std::string& relative, bool recurse, const Event* stop = nullptr) const;
  // Makes the entries of the folder `relative` durable.
  Status SyncFolder(const std::string& relative) const;
  // Makes everything written to the root's file system durable: one flush in
  // place of a sync of each file and folder written.
  Status SyncFileSystem() const;

 private:
  ConfinedRoot(int fd, std::string path, FolderStamp opened_stamp)
      : fd_(fd), path_(std::move(path)), opened_stamp_(opened_stamp) {}
  // A root on the open folder `fd`, which it then owns; closed on failure.
  static Result<ConfinedRoot> Adopt(int fd, std::string path);
  static File AdoptFile(int fd, std::string path);
  Status ReplaceFileWriting(const std::string& relative, std::optional<uid_t> owner,
                            const std::function<Status(File& file)>& write) const;

  int fd_ = -1;
  std::string path_;
  FolderStamp opened_stamp_;
};

}  // namespace platform

#endif  // PLATFORM_CONFINED_ROOT_H_
