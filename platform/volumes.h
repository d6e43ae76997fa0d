// The machine's volumes: mounted local block-device file systems, their
// identity from libblkid and their sizes, behind a seam tests replace.
#ifndef PLATFORM_VOLUMES_H_
#define PLATFORM_VOLUMES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/test_seam.h"

namespace platform {

struct VolumeInformation {
  std::string label;
  // "0x%X" of the 32-bit volume serial for FAT, exFAT and NTFS, else
  // "uuid:" and the file system's UUID: stable across mounts.
  std::string serial;
  // "FAT" for vfat and msdos, else libblkid's type name ("ext4", "exfat", ...).
  std::string file_system;
};

class VolumeSource {
 public:
  virtual ~VolumeSource() = default;
  // Roots (mount points ending in "/") of the mounted local volumes, sorted.
  virtual std::vector<std::string> ListVolumeRoots() = 0;
  // False when no local volume is mounted at `root` now, or it cannot be probed.
  virtual bool GetVolumeInformation(const std::string& root, VolumeInformation* info) = 0;
  // Total and free bytes of the file system at `root` (all free blocks).
  virtual bool GetVolumeSpace(const std::string& root, uint64_t* total, uint64_t* free) = 0;
};

// The machine's volumes, or the source a test put in place.
VolumeSource& Volumes();
// Test seam: while it lives, Volumes() is `source`.
class ScopedVolumeSource : ScopedTestSeam<VolumeSource*> {
 public:
  explicit ScopedVolumeSource(VolumeSource* source);
};

// Label, serial and type of the file system on a block device or image file.
bool ProbeVolume(const std::string& device, VolumeInformation* info);

struct MountEntry {
  uint64_t device = 0;  // st_dev of the files on the mount
  std::string root;     // what of the file system is mounted: "/" for all of it
  std::string mount_point;
  std::string file_system;
  std::string source;
};
// Entries of /proc/self/mountinfo text, with their octal escapes decoded.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
// The roots ("/"-terminated, sorted, once each) of the entries that mount a
// block device's whole file system where it is in view now.
std::vector<std::string> LocalVolumeRoots(const std::vector<MountEntry>& mounts);

}  // namespace platform

#endif  // PLATFORM_VOLUMES_H_
