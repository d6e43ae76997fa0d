// The unsynced-changes seam: changes noted by device and inode, cleared by syncs.
#include "platform/unsynced_changes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

namespace {

using Key = std::pair<dev_t, ino_t>;

// What one ScopedUnsyncedChanges scope records. Keying by device and inode lets an entry outlive a
// rename and makes several descriptors of one file count once.
struct Noted {
  std::function<bool(const std::string&)> fails;
  std::map<Key, std::string> unsynced;  // and the path each was last seen at
};

// Lets the note and sync functions return early without the lock when no scope is alive. It is
// only a hint: g_noted is checked again under g_lock.
std::atomic<bool> g_active{false};
std::mutex g_lock;
std::unique_ptr<Noted> g_noted;

bool KeyOf(int fd, Key* key) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *key = {st.st_dev, st.st_ino};
  return true;
}

bool KeyAt(const std::string& path, Key* key) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *key = {st.st_dev, st.st_ino};
  return true;
}

// The path the kernel gives for an open descriptor.
std::string PathOf(int fd) {
  char buffer[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t size = readlink(link.c_str(), buffer, sizeof(buffer));
  // readlink adds no terminating zero, so the size sets the end. On failure the /proc link itself
  // serves as the name.
  return size > 0 ? std::string(buffer, static_cast<size_t>(size)) : link;
}

bool SyncFails(int fd) {
  std::function<bool(const std::string&)> fails;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // The callback is copied and run after the lock is released, so it may itself call functions
    // that take g_lock.
    if (g_noted) fails = g_noted->fails;
  }
  return fails && fails(PathOf(fd));
}

// Drops each noted entry whose key `synced` accepts: one file for a descriptor sync, a whole
// device for a file system sync.
void Forget(const std::function<bool(const Key&)>& synced) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_noted) return;
  std::erase_if(g_noted->unsynced, [&](const auto& entry) { return synced(entry.first); });
}

}  // namespace

ScopedUnsyncedChanges::ScopedUnsyncedChanges(std::function<bool(const std::string& path)> fails) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_noted = std::make_unique<Noted>();
  g_noted->fails = std::move(fails);
  g_active = true;
}

ScopedUnsyncedChanges::~ScopedUnsyncedChanges() {
  std::lock_guard<std::mutex> hold(g_lock);
  // The flag goes down before the record is freed; a caller already past the flag finds g_noted
  // null under the lock.
  g_active = false;
  g_noted.reset();
}

std::vector<std::string> ScopedUnsyncedChanges::Paths() const {
  std::vector<std::string> paths;
  std::lock_guard<std::mutex> hold(g_lock);
  for (const auto& [key, path] : g_noted->unsynced) {
    struct stat st;
    // A path is listed only if it still leads to the noted inode, which leaves out files since
    // removed or replaced.
    if (lstat(path.c_str(), &st) == 0 && Key{st.st_dev, st.st_ino} == key) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool UnsyncedChangesNoted() { return g_active.load(std::memory_order_acquire); }

void NoteChange(int fd) {
  Key key;
  if (!UnsyncedChangesNoted() || !KeyOf(fd, &key)) return;
  // The path is read before locking, so the scope may end in between; hence the check of g_noted
  // below.
  std::string path = PathOf(fd);
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_noted) g_noted->unsynced[key] = std::move(path);
}

// Notes the folder as changed, since its list of names is what changed. The entry itself is not
// added; if it was noted before, only its path is refreshed, as after a rename.
void NoteEntryChange(int folder_fd, const std::string& name) {
  if (!UnsyncedChangesNoted()) return;
  NoteChange(folder_fd);
  // O_PATH needs no read permission on the file, and with O_NOFOLLOW a symbolic link is opened
  // itself, not its target.
  int entry = openat(folder_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (entry < 0) return;  // removed
  Key key;
  if (KeyOf(entry, &key)) {
    std::string path = PathOf(entry);
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_noted) {
      auto noted = g_noted->unsynced.find(key);
      if (noted != g_noted->unsynced.end()) noted->second = std::move(path);
    }
  }
  close(entry);
}

void NoteEntryChangeAt(const std::string& path) {
  if (!UnsyncedChangesNoted()) return;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  // The slash is kept so that "/x" gives "/" and not an empty folder name.
  std::string folder = slash == std::string::npos ? "." : trimmed.substr(0, slash + 1);
  int folder_fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return;
  // With no slash, npos + 1 wraps to 0 and the whole text is the name.
  NoteEntryChange(folder_fd, trimmed.substr(slash + 1));
  close(folder_fd);
}

void NoteChangeAt(const std::string& path) {
  Key key;
  if (!UnsyncedChangesNoted() || !KeyAt(path, &key)) return;
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_noted) g_noted->unsynced[key] = path;
}

void NoteSyncedAt(const std::string& path) {
  // The path is looked up now, so the entry is cleared even if it was noted under another name.
  if (Key synced; UnsyncedChangesNoted() && KeyAt(path, &synced)) {
    Forget([&](const Key& key) { return key == synced; });
  }
}

bool SyncFailsAt(const std::string& path) {
  if (!UnsyncedChangesNoted()) return false;
  // Opened only so that the callback gets the kernel's path, as it does in SyncDescriptor; a path
  // that cannot be opened counts as not failing.
  int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  bool fails = SyncFails(fd);
  close(fd);
  return fails;
}

int SyncDescriptor(int fd, bool data_only) {
  // Read once, so one answer serves both the failure check and the clearing after the sync.
  bool noted = UnsyncedChangesNoted();
  if (noted && SyncFails(fd)) {
    // A simulated failure looks like a real one to the caller, and the real sync is not run, so
    // the change stays noted.
    errno = EIO;
    return -1;
  }
  int result = data_only ? fdatasync(fd) : fsync(fd);
  // Entries are cleared only after the sync succeeded; a failed one leaves them listed.
  if (Key synced; result == 0 && noted && KeyOf(fd, &synced)) {
    Forget([&](const Key& key) { return key == synced; });
  }
  return result;
}

int SyncFileSystemOf(int fd) {
  bool noted = UnsyncedChangesNoted();
  if (noted && SyncFails(fd)) {
    errno = EIO;
    return -1;
  }
  int result = syncfs(fd);
  if (Key synced; result == 0 && noted && KeyOf(fd, &synced)) {
    // syncfs covers the whole file system, so each entry with the same device goes, whatever its
    // inode.
    Forget([&](const Key& key) { return key.first == synced.first; });
  }
  return result;
}

}  // namespace platform
