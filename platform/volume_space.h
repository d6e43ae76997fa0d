// Size and free space of the volume that holds a path.
#ifndef PLATFORM_VOLUME_SPACE_H_
#define PLATFORM_VOLUME_SPACE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "platform/test_seam.h"

namespace platform {

struct VolumeSpace {
  uint64_t total_bytes = 0;
  // Free to anyone, root's reserve included (not only to the caller).
  uint64_t free_bytes = 0;
};

// False for an empty path or one the system cannot query.
bool GetVolumeSpace(const std::string& path, VolumeSpace* space);

// Test seam: while it lives, `answer` answers every query in place of the
// system (free space on a shared disk moves under a test).
class ScopedVolumeSpace : ScopedTestSeam<std::function<bool(const std::string& path, VolumeSpace* space)>> {
 public:
  explicit ScopedVolumeSpace(std::function<bool(const std::string& path, VolumeSpace* space)> answer);
};

}  // namespace platform

#endif  // PLATFORM_VOLUME_SPACE_H_
