// Directory enumeration: filtering, entry details and the sort by folded name.
#include "platform/file_system_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>

#include "platform/text.h"

namespace platform {

namespace {

// Sorts by upper-case ASCII, then bytes. The folded keys are made once per
// item rather than once per comparison.
template <class T, class NameOf>
void SortByName(std::vector<T>* items, NameOf name_of) {
  std::vector<std::string> keys;
  keys.reserve(items->size());
  for (const T& item : *items) {
    std::string key = name_of(item);
    for (char& c : key) c = AsciiToUpper(c);
    keys.push_back(std::move(key));
  }
  std::vector<size_t> order(items->size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int folded = keys[a].compare(keys[b]);
    if (folded != 0) return folded < 0;
    // Names that are equal after folding, such as "a" and "A", are ordered by their bytes, "A"
    // first, so the result does not depend on the order the items came in.
    return name_of((*items)[a]) < name_of((*items)[b]);
  });
  std::vector<T> sorted;
  sorted.reserve(items->size());
  // Items are moved only after the sort, since the comparator reads their names in place; order
  // holds each index once, so none is moved from twice.
  for (size_t index : order) sorted.push_back(std::move((*items)[index]));
  items->swap(sorted);
}

// A stream of its own on `dir_fd`, so the caller's position is never shared.
DIR* OpenOwnStream(int dir_fd) {
  // Opening "." anew gives a separate file offset, whereas a dup of dir_fd would share its own.
  int read_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (read_fd < 0) return nullptr;
  DIR* dir = fdopendir(read_fd);
  // fdopendir takes over the descriptor only on success, and closedir then closes it; after a
  // failure it must be closed here.
  if (dir == nullptr) close(read_fd);
  return dir;
}

}  // namespace

bool ReadDirectoryEntries(int dir_fd, std::string_view pattern, bool with_temporaries,
                          std::vector<DirEntry>* entries) {
  entries->clear();
  DIR* dir = OpenOwnStream(dir_fd);
  if (dir == nullptr) return false;
  int read_fd = dirfd(dir);
  while (dirent* item = readdir(dir)) {
    std::string_view name = item->d_name;
    if (name == "." || name == ".." || !MatchesPattern(name, pattern)) continue;
    if (!with_temporaries && name.starts_with(kReplaceTemporaryPrefix)) continue;
    DirEntry entry;
    entry.name = std::string(name);
    struct stat st;
    // An entry whose details cannot be read, for example because it was removed meanwhile, is
    // still listed by name. Links are not followed, so one that points to a directory is marked as
    // a symlink and not as a directory.
    if (fstatat(read_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.is_symlink = S_ISLNK(st.st_mode);
      entry.is_directory = S_ISDIR(st.st_mode);
      entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
      entry.last_write = FileTimeFromUnix(st.st_mtim);
    }
    entries->push_back(std::move(entry));
  }
  closedir(dir);
  SortByName(entries, [](const DirEntry& entry) -> const std::string& { return entry.name; });
  return true;
}

bool ForEachEntryKind(int dir_fd, const std::function<void(const char*, bool)>& visit) {
  DIR* dir = OpenOwnStream(dir_fd);
  if (dir == nullptr) return false;
  while (dirent* item = readdir(dir)) {
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    bool is_directory = item->d_type == DT_DIR;
    // Some file systems do not report the type, so a stat is spent only then; an entry for which
    // it fails counts as no directory.
    if (item->d_type == DT_UNKNOWN) {
      struct stat st;
      is_directory = fstatat(dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    // The name lies in the stream's buffer, which the next readdir may overwrite, so a visitor
    // that keeps it must copy it, as ReadSubfolderNames does.
    visit(item->d_name, is_directory);
  }
  closedir(dir);
  return true;
}

bool ReadSubfolderNames(int dir_fd, std::vector<std::string>* names) {
  names->clear();
  bool read = ForEachEntryKind(dir_fd, [&](const char* name, bool is_directory) {
    if (is_directory) names->emplace_back(name);
  });
  if (!read) return false;
  SortByName(names, [](const std::string& name) -> const std::string& { return name; });
  return true;
}

}  // namespace platform
