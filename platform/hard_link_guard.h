// Whether the kernel guards hard links (fs.protected_hardlinks), read once.
#ifndef PLATFORM_HARD_LINK_GUARD_H_
#define PLATFORM_HARD_LINK_GUARD_H_

#include <memory>
#include <optional>
#include <string>

#include "platform/test_seam.h"

namespace platform {

// True when /proc/sys/fs/protected_hardlinks is 1: the kernel then lets no
// account link a file it could not itself read and write, so a second name
// is no sign of a file planted from elsewhere. False when it is 0 or cannot
// be read. Read at the first call; the answer stands for the process.
bool KernelGuardsHardLinks();

// Test seam: while it lives, the setting reads as `text` (nullopt: it cannot
// be read), and the answer is read again.
class ScopedProtectedHardLinksSetting
    : ScopedTestSeam<std::shared_ptr<const std::optional<std::string>>> {
 public:
  explicit ScopedProtectedHardLinksSetting(std::optional<std::string> text);
};

}  // namespace platform

#endif  // PLATFORM_HARD_LINK_GUARD_H_
