// Directory enumeration: filtering, entry details and the sort by folded name.
#include "platform/file_system_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "platform/text.h"

namespace platform {

namespace {

// Sorts by upper-case ASCII, then bytes. The folded keys are made once per
// entry rather than once per comparison.
void SortByName(std::vector<DirEntry>* entries) {
  std::vector<std::string> keys;
  keys.reserve(entries->size());
  for (const DirEntry& entry : *entries) {
    std::string key = entry.name;
    for (char& c : key) c = AsciiToUpper(c);
    keys.push_back(std::move(key));
  }
  std::vector<size_t> order(entries->size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int folded = keys[a].compare(keys[b]);
    if (folded != 0) return folded < 0;
    return (*entries)[a].name < (*entries)[b].name;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(entries->size());
  for (size_t index : order) sorted.push_back(std::move((*entries)[index]));
  entries->swap(sorted);
}

}  // namespace

bool ReadDirectoryEntries(int dir_fd, std::string_view pattern, bool with_temporaries,
                          std::vector<DirEntry>* entries) {
  entries->clear();
  // A descriptor of its own, so the caller's position is never shared.
  int read_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (read_fd < 0) return false;
  DIR* dir = fdopendir(read_fd);
  if (dir == nullptr) {
    close(read_fd);
    return false;
  }
  while (dirent* item = readdir(dir)) {
    std::string_view name = item->d_name;
    if (name == "." || name == ".." || !MatchesPattern(name, pattern)) continue;
    if (!with_temporaries && name.starts_with(kReplaceTemporaryPrefix)) continue;
    DirEntry entry;
    entry.name = std::string(name);
    struct stat st;
    if (fstatat(read_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.is_symlink = S_ISLNK(st.st_mode);
      entry.is_directory = S_ISDIR(st.st_mode);
      entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
      entry.last_write = FileTimeFromUnix(st.st_mtim);
    }
    entries->push_back(std::move(entry));
  }
  closedir(dir);
  SortByName(entries);
  return true;
}

}  // namespace platform
