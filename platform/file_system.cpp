// POSIX implementation of the file-system layer.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <random>

#include "platform/text.h"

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

// Upper-case ASCII first, then bytes; compared in place, as sorting large
// folders makes many comparisons.
bool NameLess(std::string_view a, std::string_view b) {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    auto ua = static_cast<unsigned char>(AsciiToUpper(a[i]));
    auto ub = static_cast<unsigned char>(AsciiToUpper(b[i]));
    if (ua != ub) return ua < ub;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool EntryLess(const DirEntry& a, const DirEntry& b) { return NameLess(a.name, b.name); }

std::string ParentOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

}  // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*") return true;
  return MatchFrom(name, pattern);
}

bool ListDirectory(const std::string& folder, std::string_view pattern,
                   std::vector<DirEntry>* entries) {
  entries->clear();
  int dir_fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    close(dir_fd);
    return false;
  }
  while (dirent* item = readdir(dir)) {
    std::string_view name = item->d_name;
    if (name == "." || name == ".." || !MatchesPattern(name, pattern)) continue;
    DirEntry entry;
    entry.name = std::string(name);
    struct stat st;
    if (fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.is_symlink = S_ISLNK(st.st_mode);
      entry.is_directory = S_ISDIR(st.st_mode);
      entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
      entry.last_write = FileTimeFromUnix(st.st_mtim);
    }
    entries->push_back(std::move(entry));
  }
  closedir(dir);
  std::sort(entries->begin(), entries->end(), EntryLess);
  return true;
}

bool ListSubfolderNames(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  int dir_fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    close(dir_fd);
    return false;
  }
  while (dirent* item = readdir(dir)) {
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    bool is_directory = item->d_type == DT_DIR;
    // Only file systems that leave the type unknown cost a stat per entry.
    if (item->d_type == DT_UNKNOWN) {
      struct stat st;
      is_directory = fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(st.st_mode);
    }
    if (is_directory) names->emplace_back(name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end(),
            [](const std::string& a, const std::string& b) { return NameLess(a, b); });
  return true;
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

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool GetFileInfo(const std::string& path, uint64_t* size, FileTime* last_write) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<uint64_t>(st.st_size);
  *last_write = FileTimeFromUnix(st.st_mtim);
  return true;
}

bool CreateFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

bool RemoveFolder(const std::string& path) { return rmdir(path.c_str()) == 0; }

bool RemoveFile(const std::string& path) {
  {
    std::lock_guard<std::mutex> hold(g_fault_mutex);
    if (g_remove_failure && g_remove_failure(path)) return false;
  }
  return unlink(path.c_str()) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool RenameReplace(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool IsProtectedRoot(const std::string& path) {
  if (path.empty()) return true;
  if (path.find_first_not_of('/') == std::string::npos) return true;
  struct stat self, parent;
  if (stat(path.c_str(), &self) != 0) return false;
  if (!S_ISDIR(self.st_mode)) return false;
  std::string parent_path = path;
  while (parent_path.size() > 1 && parent_path.back() == '/') parent_path.pop_back();
  parent_path += "/..";
  if (stat(parent_path.c_str(), &parent) != 0) return false;
  // A mount point sits on another device than its parent, or is its own parent.
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content) {
  static std::atomic<uint64_t> counter{0};
  std::string folder = ParentOf(path);
  std::string temp = folder + (folder.back() == '/' ? "" : "/") + ".zavtmp-" +
                     std::to_string(getpid()) + "-" + std::to_string(counter++);
  File file;
  if (!file.Open(temp, File::Mode::kCreateNew)) return false;
  bool ok = file.Write(content.data(), content.size()) == content.size() && file.Sync();
  ok = file.Close() && ok;
  if (ok) ok = RenameReplace(temp, path);
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  SyncFolder(folder);
  return true;
}

bool SyncFolder(const std::string& path) {
  int dir_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  bool synced = fsync(dir_fd) == 0;
  close(dir_fd);
  return synced;
}

bool ReadWholeFile(const std::string& path, std::string* content) {
  File file;
  if (!file.Open(path, File::Mode::kRead)) return false;
  content->clear();
  char buffer[65536];
  for (;;) {
    int64_t got = file.Read(buffer, sizeof(buffer));
    if (got < 0) return false;
    if (got == 0) return true;
    content->append(buffer, static_cast<size_t>(got));
  }
}

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool File::Open(const std::string& path, Mode mode) {
  Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead: flags |= O_RDONLY; break;
    case Mode::kReadWrite: flags |= O_RDWR; break;
    case Mode::kCreateAlways: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Mode::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case Mode::kCreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
  }
  do {
    fd_ = open(path.c_str(), flags, 0600);
  } while (fd_ < 0 && errno == EINTR);
  return fd_ >= 0;
}

int64_t File::Read(void* buffer, size_t size) {
  for (;;) {
    ssize_t got = read(fd_, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool File::ReadAt(uint64_t offset, void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t got = pread(fd_, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got, size -= static_cast<size_t>(got), offset += static_cast<uint64_t>(got);
  }
  return true;
}

size_t File::Write(const void* data, size_t size) {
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
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return done;
}

bool File::Seek(uint64_t offset) {
  return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool File::Size(uint64_t* size) const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool File::Sync() { return fsync(fd_) == 0; }

bool File::SyncData() { return fdatasync(fd_) == 0; }

bool File::Close() {
  if (fd_ < 0) return true;
  int result = close(fd_);
  fd_ = -1;
  return result == 0;
}

void SetRemoveFileFailureForTesting(std::function<bool(const std::string&)> fail) {
  std::lock_guard<std::mutex> hold(g_fault_mutex);
  g_remove_failure = std::move(fail);
}

void SetShortWriteForTesting(std::function<size_t(size_t requested)> limit) {
  std::lock_guard<std::mutex> hold(g_fault_mutex);
  g_short_write = std::move(limit);
  g_short_write_set.store(static_cast<bool>(g_short_write), std::memory_order_release);
}

}  // namespace platform
