// ConfinedRoot on openat2 and the *at calls, every step relative to an open folder.
#include "platform/confined_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_system_internal.h"
#include "platform/hard_link_guard.h"
#include "platform/unsynced_changes.h"

namespace platform {

namespace {

// "a/b//" becomes "a/b", while "" and "/" both become "", which stands for the root itself.
std::string WithoutFinalSlashes(std::string_view relative) {
  while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  return std::string(relative);
}

// The folder that holds the last component of `relative`, opened, and that
// component's name. The root itself has no such folder (EINVAL).
struct Located {
  // Keeps the parent folder open for as long as the caller acts on `name`, so both stay a pair
  // even if the folder is moved meanwhile.
  Descriptor folder;
  std::string name;
};

Result<Located> Locate(int root_fd, const std::string& root_path, const std::string& relative,
                       const char* operation) {
  std::string trimmed = WithoutFinalSlashes(relative);
  if (trimmed.empty()) return Status::FromErrno(operation, root_path, EINVAL);
  size_t slash = trimmed.rfind('/');
  std::string parent = slash == std::string::npos ? "" : trimmed.substr(0, slash);
  // Only the parent is resolved here. The last component is left unexamined, so it may be missing
  // or a link, and the caller's own *at call decides what to do with it.
  int fd = OpenBeneath(root_fd, parent, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return Status::FromErrno(operation, root_path + trimmed, errno);
  // For "a/b/c/" the parent is "a/b" and the name "c". Without a slash, npos + 1 wraps to 0 and
  // the whole text is the name.
  return Located{Descriptor(fd), trimmed.substr(slash + 1)};
}

Result<struct stat> StatBeneath(int root_fd, const std::string& root_path,
                                const std::string& relative) {
  std::string name = WithoutFinalSlashes(relative);
  struct stat st;
  // One plain component lies in the root itself: a stat that leaves it
  // unfollowed passes no link, at the cost of one call.
  if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos) {
    if (fstatat(root_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Status::FromErrno("stat", root_path + relative, errno);
    }
    // The unfollowed stat succeeds on a link, so the refusal is made by hand, to give the same
    // ELOOP as the slower way below.
    if (S_ISLNK(st.st_mode)) return Status::FromErrno("stat", root_path + relative, ELOOP);
    return st;
  }
  // O_PATH finds the entry without opening it for use: no read permission on it is needed, and a
  // device or FIFO is not triggered.
  Descriptor fd(OpenBeneath(root_fd, name, O_PATH, 0));
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
    return Status::FromErrno("stat", root_path + relative, errno);
  }
  return st;
}

// For the unsynced-changes seam: the entry `relative` below the root changed.
void NoteEntryChangeBeneath(int root_fd, const std::string& relative) {
  if (!UnsyncedChangesNoted()) return;
  // A failure to find the folder is dropped, because the change itself has already been made and
  // must not be reported as failed.
  Result<Located> entry = Locate(root_fd, "", relative, "note");
  if (entry.ok()) NoteEntryChange(entry->folder.get(), entry->name);
}

// A folder deleted without its subfolders must hold none: it is refused
// before anything in it goes.
Status RefuseSubfolders(int folder_fd, const std::string& shown) {
  std::vector<std::string> subfolders;
  // Files do not count: a folder with files alone passes, while one with a single subfolder is
  // refused with all its files still there.
  if (!ReadSubfolderNames(folder_fd, &subfolders)) return Status::FromErrno("list", shown, errno);
  if (!subfolders.empty()) return Status::FromErrno("delete", shown, ENOTEMPTY);
  return Status::Ok();
}

}  // namespace

bool IsAbsent(const Status& status) { return status.IsNotFound() || status.IsLink(); }

Result<ConfinedRoot> ConfinedRoot::Adopt(int fd, std::string path) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno. Adopt owns `fd` from the call on, so its
    // callers must not close it after a failure.
    int error = errno;
    close(fd);
    return Status::FromErrno("stat", path, error);
  }
  // This stamp fixes the root's identity: identity() and IsStillAtPath() use it and it is not read
  // again.
  return ConfinedRoot(fd, std::move(path), StampOf(st));
}

Result<ConfinedRoot> ConfinedRoot::Open(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::FromErrno("open", path, errno);
  // path_ ends in "/" so that joining it with a relative path needs no separator, and VisitFolders
  // can cut it off by length.
  return Adopt(fd, path.ends_with('/') ? path : path + "/");
}

Result<ConfinedRoot> ConfinedRoot::OpenIn(const std::string& folder, const std::string& name) {
  std::string path = folder.ends_with('/') ? folder + name : folder + "/" + name;
  // Checked before the open because a "/" in `name` would put part of it before the last
  // component, where links are followed, and ".." would lead out of `folder`. An empty folder
  // would turn name "x" into "/x".
  if (folder.empty() || name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos) {
    return Status::FromErrno("open", path, EINVAL);
  }
  // O_NOFOLLOW holds for the last component alone: the folder's own links are followed.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Status::FromErrno("open", path, errno);
  return Adopt(fd, path + "/");
}

ConfinedRoot::~ConfinedRoot() {
  // A descriptor of -1 marks a root that owns nothing: one moved from, or a view released by
  // VisitFolders.
  if (fd_ >= 0) close(fd_);
}

// Leaves -1 behind, so that the source's destructor does not close the descriptor now owned here.
ConfinedRoot::ConfinedRoot(ConfinedRoot&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      opened_stamp_(other.opened_stamp_) {}

ConfinedRoot& ConfinedRoot::operator=(ConfinedRoot&& other) noexcept {
  // Without this check a move onto itself would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    opened_stamp_ = other.opened_stamp_;
  }
  return *this;
}

File ConfinedRoot::AdoptFile(int fd, std::string path) { return File(fd, std::move(path)); }

Result<ConfinedRoot> ConfinedRoot::OpenFolder(const std::string& relative) const {
  std::string trimmed = WithoutFinalSlashes(relative);
  int fd = OpenBeneath(fd_, trimmed, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return Status::FromErrno("open", path_ + trimmed, errno);
  // With path_ "/r/" and `relative` "a/b/", the new root's path is "/r/a/b/"; for "" it stays
  // "/r/".
  return Adopt(fd, trimmed.empty() ? path_ : path_ + trimmed + "/");
}

Result<EntryInfo> ConfinedRoot::Stat(const std::string& relative) const {
  Result<struct stat> st = StatBeneath(fd_, path_, relative);
  if (!st.ok()) return st.status();
  EntryInfo info;
  info.is_directory = S_ISDIR(st->st_mode);
  info.is_regular = S_ISREG(st->st_mode);
  // A folder's own st_size says nothing about its content, so anything but a regular file reports
  // 0.
  info.size = info.is_regular ? static_cast<uint64_t>(st->st_size) : 0;
  info.links = static_cast<uint64_t>(st->st_nlink);
  info.last_write = FileTimeFromUnix(st->st_mtim);
  info.stamp = StampOf(*st);
  return info;
}

bool ConfinedRoot::IsFolder(const std::string& relative) const {
  Result<EntryInfo> info = Stat(relative);
  return info.ok() && info->is_directory;
}

bool ConfinedRoot::IsRegularFile(const std::string& relative) const {
  Result<EntryInfo> info = Stat(relative);
  return info.ok() && info->is_regular;
}

bool ConfinedRoot::IsSameEntry(const std::string& a, const std::string& b) const {
  Result<struct stat> first = StatBeneath(fd_, path_, a);
  Result<struct stat> second = StatBeneath(fd_, path_, b);
  // Inode numbers are unique only within one file system, so the device is compared too. Two hard
  // links to one file count as the same entry.
  return first.ok() && second.ok() && first->st_dev == second->st_dev &&
         first->st_ino == second->st_ino;
}

// Read afresh from the open folder, unlike opened_stamp(), so comparing the two shows changes
// since the opening.
Result<FolderStamp> ConfinedRoot::Stamp() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return Status::FromErrno("stat", path_, errno);
  return StampOf(st);
}

bool ConfinedRoot::IsStillAtPath() const {
  struct stat named;
  // The final slash has to go: with it, the stat would follow a link in the last component in
  // spite of AT_SYMLINK_NOFOLLOW.
  std::string name = WithoutFinalSlashes(path_);
  return fstatat(AT_FDCWD, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(named.st_mode) && named.st_dev == opened_stamp_.device &&
         named.st_ino == opened_stamp_.inode;
}

Result<std::vector<DirEntry>> ConfinedRoot::List(const std::string& relative,
                                                 std::string_view pattern) const {
  Descriptor folder(OpenBeneath(fd_, relative, O_RDONLY | O_DIRECTORY, 0));
  std::vector<DirEntry> entries;
  // A failed open and a failed read share one exit; errno comes from whichever failed, as the read
  // is not tried without a folder.
  if (folder.get() < 0 || !ReadDirectoryEntries(folder.get(), pattern, false, &entries)) {
    return Status::FromErrno("list", path_ + relative, errno);
  }
  return entries;
}

Result<std::vector<std::string>> ConfinedRoot::ListSubfolders(const std::string& relative) const {
  Descriptor folder(OpenBeneath(fd_, relative, O_RDONLY | O_DIRECTORY, 0));
  std::vector<std::string> names;
  if (folder.get() < 0 || !ReadSubfolderNames(folder.get(), &names)) {
    return Status::FromErrno("list", path_ + relative, errno);
  }
  return names;
}

Result<StampedSubfolderNames> ConfinedRoot::ListStampedSubfolders() const {
  // The stamps come from the open folder, so they describe what was read
  // even when its path is pointed elsewhere meanwhile.
  StampedSubfolderNames listing;
  struct stat st;
  if (fstat(fd_, &st) != 0) return Status::FromErrno("stat", path_, errno);
  // Taken on both sides of the read, so that a caller can compare the stamps and notice a change
  // that fell into it.
  listing.before = StampOf(st);
  if (!ReadSubfolderNames(fd_, &listing.names)) return Status::FromErrno("list", path_, errno);
  if (fstat(fd_, &st) != 0) return Status::FromErrno("stat", path_, errno);
  listing.after = StampOf(st);
  return listing;
}

Result<File> ConfinedRoot::OpenForReading(const std::string& relative, HardLinks links,
                                          uint64_t max_size, uint64_t* size) const {
  // Found and checked without being opened: a device or FIFO is never opened,
  // a file too large never read.
  Descriptor found(OpenBeneath(fd_, relative, O_PATH, 0));
  struct stat st;
  if (found.get() < 0 || fstat(found.get(), &st) != 0) {
    return Status::FromErrno("open", path_ + relative, errno);
  }
  // Folders, devices, FIFOs and sockets end here, before anything is opened for reading.
  if (!S_ISREG(st.st_mode)) return Status::FromErrno("open", path_ + relative, EINVAL);
  // A hard link is no symbolic link, so resolving the path does not reveal it; only the link count
  // does. A count of 0, a file deleted since it was found, is refused as well.
  if (links == HardLinks::kSole && st.st_nlink != 1 && !KernelGuardsHardLinks()) {
    return Status::FromErrno("open", path_ + relative, EMLINK);
  }
  // A file of exactly `max_size` bytes passes; one byte more fails.
  if (static_cast<uint64_t>(st.st_size) > max_size) {
    return Status::FromErrno("open", path_ + relative, EFBIG);
  }
  // Reopened from the descriptor that was checked, not by its path: a file put under the same name
  // meanwhile is not the one that gets read.
  int fd = ReopenForReading(found.get());
  if (fd < 0) return Status::FromErrno("open", path_ + relative, errno);
  // Set on success only, to the size at the check; the file may have grown or shrunk by the time
  // it is read.
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return AdoptFile(fd, path_ + relative);
}

Result<std::string> ConfinedRoot::ReadFile(const std::string& relative, HardLinks links,
                                           uint64_t max_size) const {
  Result<File> file = OpenForReading(relative, links, max_size);
  if (!file.ok()) return file.status();
  std::string content;
  char buffer[65536];
  for (;;) {
    Result<size_t> got = file->Read(buffer, sizeof(buffer));
    if (!got.ok()) return got.status();
    if (*got == 0) return content;
    // The limit is tested after each piece, so the content exceeds it by at most one buffer. With
    // a limit of 100, a file that passed the check at 100 bytes and then grew to 101 fails.
    content.append(buffer, *got);
    // Grown since it was checked.
    if (content.size() > max_size) return Status::FromErrno("read", path_ + relative, EFBIG);
  }
}

Status ConfinedRoot::VisitFolders(const std::string& relative, const FolderVisit& visit) const {
  std::string start = WithoutFinalSlashes(relative);
  Descriptor folder(OpenBeneath(fd_, start, O_RDONLY | O_DIRECTORY, 0));
  // The starting folder is not passed over: a failure to open it fails the whole call, unlike one
  // further down.
  if (folder.get() < 0) return Status::FromErrno("open", path_ + start, errno);
  FolderWalk walk;
  walk.enter = [&](const WalkedFolder& walked, std::vector<std::string>* subfolders) {
    // The walk starts at path_ + start, so cutting path_ off leaves the path below this root: with
    // path_ "/r/", the folder "/r/a/b" is handed to `visit` as "a/b/", ready to be joined with a
    // name.
    std::string below = walked.path.substr(path_.size());
    if (!below.empty()) below.push_back('/');
    // A view of the walk's folder: the walk keeps its descriptor.
    ConfinedRoot view(walked.fd, path_ + below, StampOf(walked.st));
    Status visited = visit(view, below, subfolders);
    // Released before the view is destroyed; its destructor would otherwise close the descriptor
    // the walk still works with.
    view.fd_ = -1;
    return visited;
  };
  walk.pass_over_unopenable = true;
  return WalkFolderTree(folder.get(), path_ + start, walk);
}

Result<File> ConfinedRoot::CreateNew(const std::string& relative) const {
  // O_CREAT with O_EXCL makes the test for an existing name and the creation one step, so nothing
  // can take the name in between.
  int fd = OpenBeneath(fd_, relative, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return Status::FromErrno("create", path_ + relative, errno);
  // Only noted, not synced: a caller that needs the new entry to survive a crash follows up with
  // SyncFolder or SyncFileSystem.
  NoteEntryChangeBeneath(fd_, relative);
  return AdoptFile(fd, path_ + relative);
}

Status ConfinedRoot::ReplaceFile(const std::string& relative, std::string_view content) const {
  return ReplaceFile(relative, content, std::nullopt);
}

Status ConfinedRoot::ReplaceFile(const std::string& relative, std::string_view content,
                                 std::optional<uid_t> owner) const {
  // The lambda copies the view, not the text, which is enough because it runs before this call
  // returns.
  return ReplaceFileWriting(relative, owner, [content](File& file) {
    return file.Write(content.data(), content.size());
  });
}

Status ConfinedRoot::ReplaceFileWith(const std::string& relative,
                                     const std::function<Status(File& file)>& write) const {
  return ReplaceFileWriting(relative, std::nullopt, write);
}

// All ways to replace a file end here. The temporary file and the target are both named relative
// to the one folder held open, so they share a file system and a single rename can swap them; a
// reader finds the old content or the new, not a half-written file.
Status ConfinedRoot::ReplaceFileWriting(const std::string& relative, std::optional<uid_t> owner,
                                        const std::function<Status(File& file)>& write) const {
  Result<Located> target = Locate(fd_, path_, relative, "replace");
  if (!target.ok()) return target.status();
  int folder = target->folder.get();
  RemoveStaleTemporariesAt(folder);
  std::string temporary = NewTemporaryName();
  std::string shown = path_ + relative;
  int fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
  if (fd < 0) return Status::FromErrno("create", shown, errno);
  NoteEntryChange(folder, temporary);
  Status status;
  // Done before any content is written and before the rename, so the target's name does not show
  // the file under another owner. A failure is kept in `status` instead of returned, because the
  // file must still be closed and removed below.
  if (owner && fchown(fd, *owner, static_cast<gid_t>(-1)) != 0) {
    status = Status::FromErrno("chown", shown, errno);
  }
  // From here the File owns `fd`; a return placed between the openat and this line would leak it.
  File file = AdoptFile(fd, shown);
  if (status.ok()) status = write(file);
  // Must come before the rename: otherwise a crash could leave the target's name on a file whose
  // content had not reached the disk.
  if (status.ok()) status = file.Sync();
  // Closed after a failure too, but an earlier error takes precedence over one from the close.
  Status closed = file.Close();
  if (status.ok()) status = closed;
  if (status.ok() && renameat(folder, temporary.c_str(), folder, target->name.c_str()) != 0) {
    status = Status::FromErrno("rename", shown, errno);
  }
  if (status.ok()) NoteEntryChange(folder, target->name);
  // Reached with a failure only while the temporary name still exists; after a successful rename
  // there is nothing left to unlink.
  if (!status.ok()) {
    unlinkat(folder, temporary.c_str(), 0);
    return status;
  }
  // Makes the rename itself durable.
  if (SyncDescriptor(folder, false) != 0) return Status::FromErrno("fsync", shown, errno);
  return Status::Ok();
}

Status ConfinedRoot::CreateFolder(const std::string& relative) const {
  Result<Located> target = Locate(fd_, path_, relative, "mkdir");
  if (!target.ok()) return target.status();
  // mkdirat does not follow a link that has the name: it fails with EEXIST, even where the link
  // points nowhere.
  if (mkdirat(target->folder.get(), target->name.c_str(), 0700) != 0) {
    return Status::FromErrno("mkdir", path_ + relative, errno);
  }
  NoteEntryChange(target->folder.get(), target->name);
  return Status::Ok();
}

Status ConfinedRoot::CreateFolders(const std::string& relative) const {
  std::string trimmed = WithoutFinalSlashes(relative);
  // Down one component at a time, each opened without following a link.
  Descriptor current(-1);
  // A borrowed number: first the root's own descriptor, later that of `current`, which has to stay
  // open while `folder` is in use.
  int folder = fd_;
  for (size_t start = 0; start < trimmed.size();) {
    // For "a/b/c" `end` is 1, 3 and 5. On the last component find gives npos, which min turns into
    // the length, and `start` then passes the end.
    size_t end = std::min(trimmed.find('/', start), trimmed.size());
    std::string name = trimmed.substr(start, end - start);
    std::string shown = path_ + trimmed.substr(0, end);
    // An existing name is no failure yet, as another task may have made the folder first; the open
    // below decides whether it really is one. Only folders made here are noted as changes.
    if (mkdirat(folder, name.c_str(), 0700) == 0) {
      NoteEntryChange(folder, name);
    } else if (errno != EEXIST) {
      return Status::FromErrno("mkdir", shown, errno);
    }
    // O_PATH is enough for a folder that merely serves as the base of the next step. A file or a
    // link under this name fails here.
    Descriptor next(openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return Status::FromErrno("open", shown, errno);
    // `next` was opened relative to the old folder, so the old one may be given up only now.
    current = std::move(next);
    folder = current.get();
    start = end + 1;
  }
  return Status::Ok();
}

Status ConfinedRoot::RemoveFile(const std::string& relative) const {
  Result<Located> target = Locate(fd_, path_, relative, "unlink");
  if (!target.ok()) return target.status();
  // Without AT_REMOVEDIR a folder is refused, so this cannot take the place of DeleteTree.
  if (unlinkat(target->folder.get(), target->name.c_str(), 0) != 0) {
    return Status::FromErrno("unlink", path_ + relative, errno);
  }
  NoteEntryChange(target->folder.get(), target->name);
  return Status::Ok();
}

Status ConfinedRoot::Rename(const std::string& from, const std::string& to) const {
  Result<Located> source = Locate(fd_, path_, from, "rename");
  if (!source.ok()) return source.status();
  Result<Located> target = Locate(fd_, path_, to, "rename");
  if (!target.ok()) return target.status();
  // RENAME_NOREPLACE lets the kernel test for `to` and move in one step; a separate check would
  // leave a gap in which another file could appear and be overwritten.
  if (renameat2(source->folder.get(), source->name.c_str(), target->folder.get(),
                target->name.c_str(), RENAME_NOREPLACE) != 0) {
    return Status::FromErrno("rename", path_ + from + " to " + path_ + to, errno);
  }
  NoteEntryChange(source->folder.get(), source->name);
  // A rename changes the entries of two folders, which may differ, so each is noted.
  NoteEntryChange(target->folder.get(), target->name);
  return Status::Ok();
}

Status ConfinedRoot::DeleteTree(const std::string& relative, bool recurse, const Event* stop) const {
  std::string trimmed = WithoutFinalSlashes(relative);
  if (trimmed.empty()) {
    // Tested before anything is touched, as the root is emptied before the folder itself goes.
    if (IsProtectedRoot(path_)) return Status::FromErrno("delete", path_, EPERM);
    if (!recurse) {
      if (Status refused = RefuseSubfolders(fd_, path_); !refused.ok()) return refused;
    }
    if (Status emptied = DeleteContentsAt(fd_, path_, recurse, stop); !emptied.ok()) return emptied;
    // No handle on the folder above the root is held, so the last step has to name the root by its
    // path. It succeeds only on an empty folder.
    if (rmdir(path_.c_str()) != 0) return Status::FromErrno("rmdir", path_, errno);
    NoteEntryChangeAt(path_);
    return Status::Ok();
  }
  Result<Located> target = Locate(fd_, path_, trimmed, "delete");
  if (!target.ok()) return target.status();
  int parent = target->folder.get();
  const std::string& name = target->name;
  std::string shown = path_ + trimmed;
  struct stat st;
  // Taken without following, to tell a link from a folder: the link is unlinked here and what it
  // points to stays untouched.
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Status::FromErrno("stat", shown, errno);
  }
  if (S_ISLNK(st.st_mode)) {
    if (unlinkat(parent, name.c_str(), 0) != 0) return Status::FromErrno("unlink", shown, errno);
    NoteEntryChange(parent, name);
    return Status::Ok();
  }
  // A mount point below the root is no part of the tree.
  Descriptor folder(OpenBeneath(parent, name, O_RDONLY | O_DIRECTORY, 0, RESOLVE_NO_XDEV));
  // A plain file ends here with ENOTDIR, since O_DIRECTORY accepts folders only; RemoveFile is the
  // call for files.
  if (folder.get() < 0) return Status::FromErrno("open", shown, errno);
  if (!recurse) {
    if (Status refused = RefuseSubfolders(folder.get(), shown); !refused.ok()) return refused;
  }
  // A failure or a set `stop` returns before the folder itself is removed, so what was not reached
  // keeps its place in the tree.
  if (Status emptied = DeleteContentsAt(folder.get(), shown, recurse, stop); !emptied.ok()) {
    return emptied;
  }
  // AT_REMOVEDIR makes this an rmdir: an entry added after the emptying makes it fail instead of
  // being lost.
  if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
    return Status::FromErrno("rmdir", shown, errno);
  }
  NoteEntryChange(parent, name);
  return Status::Ok();
}

Status ConfinedRoot::SyncFolder(const std::string& relative) const {
  // Opened with O_RDONLY because a sync does not work on an O_PATH descriptor. It covers the
  // folder's entries, not the content of the files they name.
  Descriptor folder(OpenBeneath(fd_, relative, O_RDONLY | O_DIRECTORY, 0));
  if (folder.get() < 0 || SyncDescriptor(folder.get(), false) != 0) {
    return Status::FromErrno("fsync", path_ + relative, errno);
  }
  return Status::Ok();
}

Status ConfinedRoot::SyncFileSystem() const {
  // Any descriptor on the file system would do, and fd_ is at hand; a file system mounted below
  // the root is not covered.
  if (SyncFileSystemOf(fd_) != 0) return Status::FromErrno("syncfs", path_, errno);
  return Status::Ok();
}

}  // namespace platform
