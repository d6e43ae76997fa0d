// Opening paths below an open folder with openat2, and a checked file for reading.
#include <fcntl.h>
#include <linux/openat2.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_system_internal.h"

namespace platform {

namespace {

constexpr uint64_t kConfined = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

// One openat2 call. The kernel asks for a retry when it cannot rule out a
// race on the way (EAGAIN).
int OpenOnce(int dir_fd, const std::string& name, int flags, mode_t mode, uint64_t extra_resolve) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = kConfined | extra_resolve;
  for (int attempt = 0;; ++attempt) {
    long fd = syscall(SYS_openat2, dir_fd, name.empty() ? "." : name.c_str(), &how, sizeof(how));
    if (fd >= 0) return static_cast<int>(fd);
    if (!(errno == EINTR || (errno == EAGAIN && attempt < 16))) return -1;
  }
}

}  // namespace

int OpenBeneath(int dir_fd, const std::string& relative, int flags, mode_t mode,
                uint64_t extra_resolve) {
  std::string name = relative;
  while (!name.empty() && name.back() == '/') name.pop_back();
  // A call takes PATH_MAX bytes with the terminating NUL: longer paths go in
  // parts cut at a "/", each opened below the part before it.
  Descriptor part(-1);
  int from = dir_fd;
  while (name.size() >= PATH_MAX) {
    size_t cut = name.rfind('/', PATH_MAX - 1);
    if (cut == std::string::npos || cut == 0) {
      errno = ENAMETOOLONG;
      return -1;
    }
    Descriptor next(OpenOnce(from, name.substr(0, cut), O_PATH | O_DIRECTORY, 0, extra_resolve));
    if (next.get() < 0) return -1;
    part = std::move(next);
    from = part.get();
    name.erase(0, cut + 1);
  }
  return OpenOnce(from, name, flags, mode, extra_resolve);
}

int ReopenForReading(int path_fd) {
  std::string held = "/proc/self/fd/" + std::to_string(path_fd);
  int fd;
  do {
    fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace platform
