// Volumes from /proc/self/mountinfo and libblkid, sizes from statvfs.
#include "platform/volumes.h"

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/file_system.h"
#include "platform/volume_space.h"

namespace platform {
namespace {

// Decodes the \ooo escapes mountinfo uses for space, tab, newline and backslash.
std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = field[i + k];
        if (c < '0' || c > '7') octal = false;
        value = value * 8 + (c - '0');
      }
      if (octal) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// A block device's own file system, whole, not an optical medium's. A bind
// mount of one of its folders or files is no volume of its own.
bool IsLocalVolume(const MountEntry& entry) {
  if (entry.file_system == "iso9660" || entry.file_system == "udf") return false;
  if (entry.root != "/") return false;
  struct stat st;
  if (entry.source.empty() || entry.source[0] != '/') return false;
  if (stat(entry.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  // A mount hidden by a later one on the same point shows another st_dev.
  return stat(entry.mount_point.c_str(), &st) == 0 && st.st_dev == entry.device;
}

std::string RootOf(const std::string& mount_point) {
  return mount_point.ends_with('/') ? mount_point : mount_point + "/";
}

std::vector<MountEntry> ReadMounts() {
  Result<std::string> text = ReadWholeFile("/proc/self/mountinfo");
  if (!text.ok()) return {};
  return ParseMountInfo(*text);
}

// Windows reports a FAT, exFAT or NTFS volume's serial as a 32-bit number;
// libblkid gives it as "XXXX-XXXX" (FAT, exFAT) or 16 hex digits (NTFS, of
// which the serial is the low half).
std::string SerialText(const std::string& type, const std::string& uuid) {
  bool fat = type == "vfat" || type == "msdos" || type == "exfat";
  std::string digits;
  if (fat && uuid.size() == 9 && uuid[4] == '-') digits = uuid.substr(0, 4) + uuid.substr(5);
  if (type == "ntfs" && uuid.size() == 16) digits = uuid.substr(8);
  if (!digits.empty() && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
    char text[16];
    snprintf(text, sizeof(text), "0x%X", static_cast<unsigned>(strtoul(digits.c_str(), nullptr, 16)));
    return text;
  }
  return "uuid:" + uuid;
}

class MachineVolumes : public VolumeSource {
 public:
  std::vector<std::string> ListVolumeRoots() override { return LocalVolumeRoots(ReadMounts()); }

  bool GetVolumeInformation(const std::string& root, VolumeInformation* info) override {
    std::vector<MountEntry> mounts = ReadMounts();
    // The last mount on a point is the one in view.
    for (auto entry = mounts.rbegin(); entry != mounts.rend(); ++entry) {
      if (RootOf(entry->mount_point) != root) continue;
      return IsLocalVolume(*entry) && ProbeVolume(entry->source, info);
    }
    return false;
  }

  bool GetVolumeSpace(const std::string& root, uint64_t* total, uint64_t* free) override {
    VolumeSpace space;
    if (!platform::GetVolumeSpace(root, &space)) return false;
    *total = space.total_bytes;
    *free = space.free_bytes;
    return true;
  }
};

MachineVolumes g_machine_volumes;
std::atomic<VolumeSource*> g_test_volumes{nullptr};

}  // namespace

VolumeSource& Volumes() {
  VolumeSource* source = g_test_volumes.load(std::memory_order_acquire);
  return source != nullptr ? *source : g_machine_volumes;
}

ScopedVolumeSource::ScopedVolumeSource(VolumeSource* source)
    : ScopedTestSeam([](VolumeSource* in_place) { return g_test_volumes.exchange(in_place, std::memory_order_acq_rel); },
                     source) {}

bool ProbeVolume(const std::string& device, VolumeInformation* info) {
  blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
  if (probe == nullptr) return false;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe,
                                    BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
  bool found = blkid_do_safeprobe(probe) == 0;
  auto value = [probe](const char* name) {
    const char* data = nullptr;
    return blkid_probe_lookup_value(probe, name, &data, nullptr) == 0 && data ? std::string(data)
                                                                              : std::string();
  };
  std::string type = found ? value("TYPE") : std::string();
  std::string uuid = found ? value("UUID") : std::string();
  std::string label = found ? value("LABEL") : std::string();
  blkid_free_probe(probe);
  // Without a UUID nothing tells this volume from the next one.
  if (type.empty() || uuid.empty()) return false;
  info->label = label;
  info->serial = SerialText(type, uuid);
  info->file_system = type == "vfat" || type == "msdos" ? "FAT" : type;
  return true;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::vector<std::string_view> fields = SplitFields(line);
    auto separator = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 6 || separator == fields.end() || fields.end() - separator < 3) continue;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    std::string numbers(fields[2]);
    if (sscanf(numbers.c_str(), "%u:%u", &major_number, &minor_number) != 2) continue;
    MountEntry entry;
    entry.device = makedev(major_number, minor_number);
    entry.root = Unescape(fields[3]);
    entry.mount_point = Unescape(fields[4]);
    entry.file_system = Unescape(separator[1]);
    entry.source = Unescape(separator[2]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> LocalVolumeRoots(const std::vector<MountEntry>& mounts) {
  std::vector<std::string> roots;
  for (const MountEntry& entry : mounts) {
    if (IsLocalVolume(entry)) roots.push_back(RootOf(entry.mount_point));
  }
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

}  // namespace platform
