// Volume space through statvfs.
#include "platform/volume_space.h"

#include <sys/statvfs.h>

#include <mutex>
#include <utility>

namespace platform {

namespace {

// Answers how large a volume is and how much of it is free, from statvfs or from a function a test
// supplies. ScopedVolumeSpace swaps that function into g_seam, and GetVolumeSpace looks there
// before it asks the system.
std::mutex g_seam_lock;
std::function<bool(const std::string&, VolumeSpace*)> g_seam;

}  // namespace

ScopedVolumeSpace::ScopedVolumeSpace(std::function<bool(const std::string&, VolumeSpace*)> answer)
    : ScopedTestSeam(
          [](std::function<bool(const std::string&, VolumeSpace*)> in_place) {
            std::lock_guard<std::mutex> hold(g_seam_lock);
            return std::exchange(g_seam, std::move(in_place));
          },
          std::move(answer)) {}

bool GetVolumeSpace(const std::string& path, VolumeSpace* space) {
  {
    // Held while the seam answers, so answers run one at a time. An answer must not call
    // GetVolumeSpace itself: the mutex is not recursive.
    std::lock_guard<std::mutex> hold(g_seam_lock);
    if (g_seam) return g_seam(path, space);
  }
  if (path.empty()) return false;
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return false;
  // f_frsize is the unit of the block counts; some file systems leave it 0.
  uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  // Written only after statvfs succeeded, so a failed query leaves the caller's values alone.
  space->total_bytes = static_cast<uint64_t>(info.f_blocks) * unit;
  space->free_bytes = static_cast<uint64_t>(info.f_bfree) * unit;
  return true;
}

}  // namespace platform
