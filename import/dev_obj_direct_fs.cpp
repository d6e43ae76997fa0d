// File reads, the size cache and the volume check of a mounted volume.
#include "import/dev_obj_direct_fs.h"

#include "common/path_utils.h"
#include "platform/time.h"
#include "platform/volumes.h"

namespace {

constexpr uint32_t kSpaceCacheMs = 30000;

}  // namespace

// Root "/mnt/u/", base folder "base" and "QX/a.txt" give "/mnt/u/base/QX/a.txt"; an empty base
// folder adds nothing.
std::string DevObj_DirectFS::FullPath(const std::string& relative_path) const {
  std::string path = RootPath;
  AppendPathComponent(path, BaseFolder, true);
  AppendPathComponent(path, relative_path, true);
  return path;
}

// Also false when the volume's information cannot be read, as when nothing is mounted at the root.
bool DevObj_DirectFS::CheckVolumeSerial() const {
  platform::VolumeInformation info;
  return platform::Volumes().GetVolumeInformation(RootPath, &info) && info.serial == VolumeSerial;
}

bool DevObj_DirectFS::GetSpace(uint64_t* total, uint64_t* used, bool force) {
  uint32_t now = platform::SystemTickCount();
  if (force || now > SpaceTick.load() + kSpaceCacheMs) {
    // Stored first: a failed refresh is not retried until the next is due.
    SpaceTick.store(now);
    // Checked before the sizes are read, so the figures of an exchanged volume do not enter the
    // cache.
    if (!CheckVolumeSerial()) return false;
    uint64_t volume_total = 0;
    uint64_t volume_free = 0;
    if (!platform::Volumes().GetVolumeSpace(RootPath, &volume_total, &volume_free)) return false;
    TotalBytes.store(volume_total);
    // With 1000 bytes in total and 400 free, 600 are used.
    UsedBytes.store(volume_total - volume_free);
    if (total != nullptr) *total = volume_total;
  } else if (total != nullptr) {
    *total = TotalBytes.load();
  }
  if (used != nullptr) *used = UsedBytes.load();
  return true;
}

platform::Result<platform::File> DevObj_DirectFS::OpenFile(const std::string& relative_path) {
  return platform::File::Open(FullPath(relative_path), platform::File::Mode::kReadUntrusted);
}

bool DevObj_DirectFS::ReadBlock(platform::File& file, MediaBuffer& buffer) {
  // Cleared first, so a failed read cannot leave the length of an earlier block behind.
  buffer.length = 0;
  platform::Result<size_t> got =
      file.Read(buffer.data.get() + buffer.offset, buffer.size - buffer.offset);
  if (!got.ok()) return false;
  // With offset 100 and size 200, a full read gives length 200; at end of file nothing is read and
  // the length equals the offset.
  buffer.length = buffer.offset + static_cast<uint32_t>(*got);
  return true;
}

platform::Status DevObj_DirectFS::CloseFile(platform::File& file) { return file.Close(); }
