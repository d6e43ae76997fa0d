// DevObj: a storage device, its identity and cached size, and the file reads
// the import makes on it relative to its root and base folder.
#ifndef IMPORT_DEV_OBJ_H_
#define IMPORT_DEV_OBJ_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/base_log.h"
#include "import/media_buffer.h"
#include "platform/file_system.h"

class DevObj {
 public:
  DevObj() = default;
  virtual ~DevObj() = default;
  DevObj(const DevObj&) = delete;
  DevObj& operator=(const DevObj&) = delete;

  void SetLog(std::shared_ptr<CBaseLog> log) { Log = std::move(log); }

  // The volume's total and used bytes, refreshed at most every 30 seconds
  // unless forced. False, outputs untouched, when a refresh fails; until the
  // next refresh is due the earlier values are returned with true.
  virtual bool GetSpace(uint64_t* total, uint64_t* used, bool force) = 0;
  // Opens an existing device file for reading. Symbolic links and special
  // files are refused.
  virtual platform::Result<platform::File> OpenFile(const std::string& relative_path) = 0;
  // Reads behind the buffer's offset, at most up to its size; on success the
  // length is offset + bytes read, on failure 0.
  virtual bool ReadBlock(platform::File& file, MediaBuffer& buffer) = 0;
  virtual platform::Status CloseFile(platform::File& file) = 0;

  // Identity, fixed once the device scan has filled it in.
  std::string RootPath;      // mount point, ending in "/"
  std::string VolumeSerial;  // as platform::VolumeInformation reports it
  std::string Identity1;
  std::string Identity2;
  std::string FriendlyName;  // "%s [%s]" of the root and the label, or "NONE"
  std::string Id;
  std::string BaseFolder;  // relative paths start here, below the root
  uint32_t Kind = 0;
  int64_t MaxFileSize = 0;  // 4 GiB on FAT, else -1

 protected:
  // The size cache; several threads read and refresh it.
  std::atomic<uint64_t> TotalBytes{0};
  std::atomic<uint64_t> UsedBytes{0};
  std::atomic<uint32_t> SpaceTick{0};
  std::shared_ptr<CBaseLog> Log;
};

#endif  // IMPORT_DEV_OBJ_H_
