// The file system: listings, files, folders, atomic replacement and the root guard.
// A call that can fail returns the Status of the failing system call.
#ifndef PLATFORM_FILE_SYSTEM_H_
#define PLATFORM_FILE_SYSTEM_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "platform/test_seam.h"
#include "platform/time.h"

namespace platform {

struct DirEntry {
  std::string name;
  bool is_directory = false;  // never true for a symbolic link
  bool is_symlink = false;
  uint64_t size = 0;
  FileTime last_write = 0;
};

// What one stat of a folder says of its entries: adding, removing or renaming
// one moves its mtime and ctime, within the file system clock's granularity.
struct FolderStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t mtime_ns = 0;  // UnixNanoseconds
  int64_t ctime_ns = 0;
  uint64_t links = 0;
  bool operator==(const FolderStamp&) const = default;
};

// "*" and "?" wildcards, ASCII-case-insensitive; "*.*" matches every name.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// Entries of `folder` whose names match `pattern`, without "." and "..", sorted
// by name (upper-case ASCII, then bytes). Links are reported, never followed.
// The temporaries of ReplaceFileAtomically are never reported.
Result<std::vector<DirEntry>> ListDirectory(const std::string& folder, std::string_view pattern);

// The names of a folder's subfolders (links are not folders), in the order
// of ListDirectory, with the stamps of the opened folder taken just before
// and just after reading it: equal stamps tell that no change was seen
// during the read.
struct StampedSubfolderNames {
  std::vector<std::string> names;
  FolderStamp before;
  FolderStamp after;
};

bool PathExists(const std::string& path);
// True for a directory, or a link to one.
bool IsDirectoryPath(const std::string& path);
bool IsRegularFile(const std::string& path);

struct FileInfo {
  uint64_t size = 0;
  FileTime last_write = 0;
};
// Size and last-write time of an existing regular file (links followed).
Result<FileInfo> GetFileInfo(const std::string& path);

// One owner-only (0700) folder; fails when it exists.
Status CreateFolder(const std::string& path);
Status RemoveFolder(const std::string& path);
Status RemoveFile(const std::string& path);
// Moves `from` to `to`; fails when `to` exists.
Status RenameNoReplace(const std::string& from, const std::string& to);
// Moves `from` over `to`, replacing it.
Status RenameReplace(const std::string& from, const std::string& to);

// The empty path, "/" and mount points (bind mounts included): trees no delete
// may start at. A link is judged as itself (lstat), never as its target.
bool IsProtectedRoot(const std::string& path);

// Writes `content` to a temporary file in the target's folder, syncs it and
// renames it over `path`; on failure the former file is left as it was.
// Temporaries that dead writers left in that folder are removed first.
Status ReplaceFileAtomically(const std::string& path, std::string_view content);
// Makes the folder's entries (creations, renames, deletions) durable.
Status SyncFolder(const std::string& path);
// The folder whose entry `path` is, final slashes aside: "." for a bare
// name, "/" for one at the top.
std::string ParentOf(const std::string& path);
Result<std::string> ReadWholeFile(const std::string& path);

// An open file descriptor, made by Open. Files are created owner-only (0600).
class File {
 public:
  enum class Mode {
    kRead,           // existing file, read only
    kReadUntrusted,  // existing regular file, read only; links and special files
                     // refused without being opened
    kReadWrite,      // existing file, read and write
    kCreateAlways,   // create or truncate, write only
    kAppend,         // create or append, write only
    kCreateNew,      // create; fails when it exists
  };

  static Result<File> Open(const std::string& path, Mode mode);

  // Closes quietly; call Close to learn whether the close failed.
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads up to `size` bytes; 0 at the end.
  Result<size_t> Read(void* buffer, size_t size);
  // Reads exactly `size` bytes at `offset`; a file that ends first fails.
  Status ReadAt(uint64_t offset, void* buffer, size_t size);
  // Writes all bytes, or fails with what stopped the write.
  Status Write(const void* data, size_t size);
  Status Seek(uint64_t offset);
  Result<uint64_t> Size() const;
  Status Sync();
  // Makes the contents durable, without the metadata a read does not need.
  Status SyncData();
  // Starts writing the dirty contents to the disk without waiting, so a
  // later SyncData has little left to do; durable only after SyncData.
  Status StartWriteback();
  Status Close();

 private:
  friend class ConfinedRoot;  // opens files relative to a folder handle

  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // An existing regular file, its type checked before it is opened: a device
  // or FIFO is never opened.
  static Result<File> OpenUntrusted(const std::string& path);

  int fd_ = -1;
  std::string path_;  // names the file in failures
};

// Test seams (root ignores file modes, so tests cannot provoke these with chmod).
// While it lives, RemoveFile fails for the paths `fail` returns true for.
class ScopedRemoveFileFailure : ScopedTestSeam<std::function<bool(const std::string&)>> {
 public:
  explicit ScopedRemoveFileFailure(std::function<bool(const std::string&)> fail);
};
// While it lives, File::Write writes at most `limit(requested)` bytes of a
// request, then fails.
class ScopedShortWrite : ScopedTestSeam<std::function<size_t(size_t requested)>> {
 public:
  explicit ScopedShortWrite(std::function<size_t(size_t requested)> limit);
};

}  // namespace platform

#endif  // PLATFORM_FILE_SYSTEM_H_
