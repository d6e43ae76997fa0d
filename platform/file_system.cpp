// POSIX implementation of the file-system layer.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include "platform/file_system_internal.h"
#include "platform/text.h"
#include "platform/unsynced_changes.h"
#include "platform/write_faults.h"

namespace platform {

namespace {

std::mutex g_fault_mutex;
std::function<bool(const std::string&)> g_remove_failure;
std::function<size_t(size_t)> g_short_write;
std::atomic<bool> g_short_write_set{false};  // keeps the write path lock-free

bool MatchFrom(std::string_view name, std::string_view pattern) {
  size_t n = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || AsciiToLower(pattern[p]) == AsciiToLower(name[n]))) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The failure of `operation` on `path`, from errno.
Status Failed(const char* operation, const std::string& path) {
  return Status::FromErrno(operation, path, errno);
}

// Ok when `result` (a system call's) is 0, else the failure from errno.
Status Checked(int result, const char* operation, const std::string& path) {
  return result == 0 ? Status::Ok() : Failed(operation, path);
}

// Undoes the octal escapes (\040 for a blank) of a mount-table field.
std::string UnescapeMountField(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// True when `canonical` is a mount point of this process's mount table. Bind
// mounts of a folder of the same file system show only here.
bool IsListedMountPoint(const std::string& canonical) {
  Result<std::string> read = ReadWholeFile("/proc/self/mountinfo");
  if (!read.ok()) return false;
  const std::string& table = *read;
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    std::string_view line(table.data() + start, end - start);
    start = end + 1;
    // Fields: id, parent id, device, root, mount point, ...
    size_t field_start = 0;
    for (int skip = 0; skip < 4 && field_start != std::string_view::npos; ++skip) {
      field_start = line.find(' ', field_start);
      if (field_start != std::string_view::npos) ++field_start;
    }
    if (field_start == std::string_view::npos) continue;
    std::string_view field = line.substr(field_start, line.find(' ', field_start) - field_start);
    if (UnescapeMountField(field) == canonical) return true;
  }
  return false;
}

// Temporaries are named ".zavtmp-<pid>-<token>-<n>"; the token tells this
// process from an earlier one that had the same pid.
const std::string& ProcessToken() {
  static const std::string token = [] {
    std::random_device random;
    char text[17];
    snprintf(text, sizeof(text), "%08x%08x", random(), random());
    return std::string(text);
  }();
  return token;
}

// A temporary whose writer is gone: its pid names no running process, or names
// this process under another token.
bool IsStaleTemporary(std::string_view name) {
  name.remove_prefix(kReplaceTemporaryPrefix.size());
  std::string_view pid_text = name.substr(0, name.find('-'));
  pid_t pid = 0;
  auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return false;
  std::string_view rest = name.substr(std::min(name.size(), pid_text.size() + 1));
  if (pid == getpid()) return rest.substr(0, rest.find('-')) != ProcessToken();
  return kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string ParentOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

FolderStamp StampOf(const struct stat& st) {
  return FolderStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     UnixNanoseconds(st.st_mtim), UnixNanoseconds(st.st_ctim),
                     static_cast<uint64_t>(st.st_nlink)};
}

std::string NewTemporaryName() {
  static std::atomic<uint64_t> counter{0};
  return std::string(kReplaceTemporaryPrefix) + std::to_string(getpid()) + "-" + ProcessToken() +
         "-" + std::to_string(counter++);
}

void RemoveStaleTemporariesAt(int dir_fd) {
  int read_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (read_fd < 0) return;
  DIR* dir = fdopendir(read_fd);
  if (dir == nullptr) {
    close(read_fd);
    return;
  }
  std::vector<std::string> stale;
  while (dirent* item = readdir(dir)) {
    std::string_view name = item->d_name;
    if (name.starts_with(kReplaceTemporaryPrefix) && IsStaleTemporary(name)) {
      stale.emplace_back(name);
    }
  }
  for (const std::string& name : stale) {
    if (unlinkat(dir_fd, name.c_str(), 0) == 0) NoteEntryChange(dir_fd, name);
  }
  closedir(dir);
}

bool RemoveFailureInjected(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_fault_mutex);
  return g_remove_failure && g_remove_failure(path);
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*") return true;
  return MatchFrom(name, pattern);
}

Result<std::vector<DirEntry>> ListDirectory(const std::string& folder, std::string_view pattern) {
  const std::string& opened = folder.empty() ? std::string(".") : folder;
  int dir_fd = open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return Failed("open", opened);
  std::vector<DirEntry> entries;
  bool read = ReadDirectoryEntries(dir_fd, pattern, false, &entries);
  Status status = read ? Status::Ok() : Failed("read", opened);
  close(dir_fd);
  if (!status.ok()) return status;
  return entries;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectoryPath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<FileInfo> GetFileInfo(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Failed("stat", path);
  if (!S_ISREG(st.st_mode)) return Status::Failed("stat", path, "not a regular file");
  return FileInfo{static_cast<uint64_t>(st.st_size), FileTimeFromUnix(st.st_mtim)};
}

Status CreateFolder(const std::string& path) {
  Status created = Checked(mkdir(path.c_str(), 0700), "mkdir", path);
  if (created.ok()) NoteEntryChangeAt(path);
  return created;
}

Status RemoveFolder(const std::string& path) {
  Status removed = Checked(rmdir(path.c_str()), "rmdir", path);
  if (removed.ok()) NoteEntryChangeAt(path);
  return removed;
}

Status RemoveFile(const std::string& path) {
  if (RemoveFailureInjected(path)) return Status::FromErrno("unlink", path, EACCES);
  Status removed = Checked(unlink(path.c_str()), "unlink", path);
  if (removed.ok()) NoteEntryChangeAt(path);
  return removed;
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  Status renamed =
      Checked(renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE),
              "rename", from + " to " + to);
  if (renamed.ok()) {
    NoteEntryChangeAt(from);
    NoteEntryChangeAt(to);
  }
  return renamed;
}

Status RenameReplace(const std::string& from, const std::string& to) {
  Status renamed = Checked(rename(from.c_str(), to.c_str()), "rename", from + " to " + to);
  if (renamed.ok()) {
    NoteEntryChangeAt(from);
    NoteEntryChangeAt(to);
  }
  return renamed;
}

bool IsProtectedRoot(const std::string& path) {
  if (path.empty()) return true;
  if (path.find_first_not_of('/') == std::string::npos) return true;
  std::string trimmed = path;
  while (trimmed.back() == '/') trimmed.pop_back();
  // A link is judged as itself, not as its target: deleting it removes only the link.
  struct stat self, parent;
  if (lstat(trimmed.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  if (stat((trimmed + "/..").c_str(), &parent) != 0) return false;
  // A mount point sits on another device than its parent, or is its own parent.
  if (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino) return true;
  char* canonical = realpath(path.c_str(), nullptr);
  if (canonical == nullptr) return false;
  bool listed = IsListedMountPoint(canonical);
  free(canonical);
  return listed;
}

Status ReplaceFileAtomically(const std::string& path, std::string_view content) {
  std::string folder = ParentOf(path);
  int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    RemoveStaleTemporariesAt(dir_fd);
    close(dir_fd);
  }
  std::string temp = folder + (folder.back() == '/' ? "" : "/") + NewTemporaryName();
  Result<File> file = File::Open(temp, File::Mode::kCreateNew);
  if (!file.ok()) return file.status();
  Status status = file->Write(content.data(), content.size());
  if (status.ok()) status = file->Sync();
  Status closed = file->Close();
  if (status.ok()) status = closed;
  if (status.ok()) status = RenameReplace(temp, path);
  if (!status.ok()) {
    unlink(temp.c_str());
    return status;
  }
  // Makes the rename itself durable; the file is replaced whether or not
  // this succeeds.
  (void)SyncFolder(folder);
  return Status::Ok();
}

Status SyncFolder(const std::string& path) {
  int dir_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return Failed("open", path);
  Status status = Checked(SyncDescriptor(dir_fd, false), "fsync", path);
  close(dir_fd);
  return status;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  Result<File> file = File::Open(path, File::Mode::kRead);
  if (!file.ok()) return file.status();
  std::string content;
  char buffer[65536];
  for (;;) {
    Result<size_t> got = file->Read(buffer, sizeof(buffer));
    if (!got.ok()) return got.status();
    if (*got == 0) return content;
    content.append(buffer, *got);
  }
}

File::~File() {
  if (fd_ >= 0) close(fd_);
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Result<File> File::OpenUntrusted(const std::string& path) {
  Descriptor found(open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (found.get() < 0 || fstat(found.get(), &st) != 0) return Failed("open", path);
  if (S_ISLNK(st.st_mode)) return Status::FromErrno("open", path, ELOOP);
  if (!S_ISREG(st.st_mode)) return Status::FromErrno("open (not a regular file)", path, EINVAL);
  int fd = ReopenForReading(found.get());
  if (fd < 0) return Failed("open", path);
  return File(fd, path);
}

Result<File> File::Open(const std::string& path, Mode mode) {
  if (mode == Mode::kReadUntrusted) return OpenUntrusted(path);
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead: flags |= O_RDONLY; break;
    case Mode::kReadUntrusted: break;
    case Mode::kReadWrite: flags |= O_RDWR; break;
    case Mode::kCreateAlways: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Mode::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case Mode::kCreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
  }
  int fd;
  do {
    fd = open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed("open", path);
  File file(fd, path);
  if ((flags & O_CREAT) != 0) NoteEntryChangeAt(path);
  if ((flags & O_TRUNC) != 0) NoteChange(fd);
  return file;
}

Result<size_t> File::Read(void* buffer, size_t size) {
  for (;;) {
    ssize_t got = read(fd_, buffer, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Failed("read", path_);
  }
}

Status File::ReadAt(uint64_t offset, void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t got = pread(fd_, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failed("read", path_);
    if (got == 0) return Status::Failed("read", path_, "the file ends before the part asked for");
    out += got, size -= static_cast<size_t>(got), offset += static_cast<uint64_t>(got);
  }
  return Status::Ok();
}

Status File::Write(const void* data, size_t size) {
  if (int injected = InjectedWriteError(path_); injected != 0) {
    return Status::FromErrno("write", path_, injected);
  }
  const auto* in = static_cast<const char*>(data);
  size_t allowed = size;
  if (g_short_write_set.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(g_fault_mutex);
    if (g_short_write) allowed = std::min(size, g_short_write(size));
  }
  size_t done = 0;
  while (done < allowed) {
    ssize_t put = write(fd_, in + done, allowed - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Failed("write", path_);
    if (put == 0) break;
    done += static_cast<size_t>(put);
  }
  if (done > 0) NoteChange(fd_);
  if (done == size) return Status::Ok();
  // The seam stands for a full disk, and so does a write that takes nothing.
  return Status::FromErrno("write", path_, ENOSPC);
}

Status File::Seek(uint64_t offset) {
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset)) {
    return Status::Ok();
  }
  return Failed("seek", path_);
}

Result<uint64_t> File::Size() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return Failed("stat", path_);
  return static_cast<uint64_t>(st.st_size);
}

Status File::Sync() { return Checked(SyncDescriptor(fd_, false), "fsync", path_); }

Status File::SyncData() { return Checked(SyncDescriptor(fd_, true), "fdatasync", path_); }

Status File::StartWriteback() {
  return Checked(sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE), "sync_file_range", path_);
}

Status File::Close() {
  if (fd_ < 0) return Status::Ok();
  int result = close(fd_);
  fd_ = -1;
  return Checked(result, "close", path_);
}

ScopedRemoveFileFailure::ScopedRemoveFileFailure(std::function<bool(const std::string&)> fail)
    : ScopedTestSeam(
          [](std::function<bool(const std::string&)> in_place) {
            std::lock_guard<std::mutex> hold(g_fault_mutex);
            return std::exchange(g_remove_failure, std::move(in_place));
          },
          std::move(fail)) {}

ScopedShortWrite::ScopedShortWrite(std::function<size_t(size_t requested)> limit)
    : ScopedTestSeam(
          [](std::function<size_t(size_t)> in_place) {
            std::lock_guard<std::mutex> hold(g_fault_mutex);
            std::function<size_t(size_t)> previous = std::exchange(g_short_write, std::move(in_place));
            g_short_write_set.store(static_cast<bool>(g_short_write), std::memory_order_release);
            return previous;
          },
          std::move(limit)) {}

}  // namespace platform
