// DevObj_DirectFS: a mounted volume reached through the host's file system.
#ifndef IMPORT_DEV_OBJ_DIRECT_FS_H_
#define IMPORT_DEV_OBJ_DIRECT_FS_H_

#include <string>

#include "import/dev_obj.h"

inline constexpr uint32_t kDevObjDirectFS = 1;

class DevObj_DirectFS : public DevObj {
 public:
  DevObj_DirectFS() { Kind = kDevObjDirectFS; }

  bool GetSpace(uint64_t* total, uint64_t* used, bool force) override;
  platform::Result<platform::File> OpenFile(const std::string& relative_path) override;
  bool ReadBlock(platform::File& file, MediaBuffer& buffer) override;
  platform::Status CloseFile(platform::File& file) override;

  // The root, the base folder and the relative path joined.
  std::string FullPath(const std::string& relative_path) const;
  // The volume mounted at the root is still the one this device stands for.
  bool CheckVolumeSerial() const;
};

#endif  // IMPORT_DEV_OBJ_DIRECT_FS_H_
