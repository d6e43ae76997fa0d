// MakeDeepTree: a chain of folders deeper than one path can name, for walks and deletes.
#ifndef TESTING_DEEP_TREE_H_
#define TESTING_DEEP_TREE_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

// Makes `levels` nested folders `name` below `folder`, each made from a
// handle of the one above so that no path grows with the depth, and, unless
// `file` is empty, a file `file` holding `content` in the deepest. False when
// a step fails.
inline bool MakeDeepTree(const std::string& folder, const char* name, size_t levels,
                         const char* file = "", std::string_view content = "") {
  int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t level = 0; at >= 0 && level < levels; ++level) {
    int below = mkdirat(at, name, 0700) == 0
                    ? openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                    : -1;
    close(at);
    at = below;
  }
  if (at < 0) return false;
  bool made = true;
  if (*file != '\0') {
    int written = openat(at, file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    made = written >= 0 &&
           write(written, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (written >= 0) close(written);
  }
  close(at);
  return made;
}

#endif  // TESTING_DEEP_TREE_H_
