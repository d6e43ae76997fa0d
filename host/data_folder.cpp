// Resolving the data folder.
#include "host/data_folder.h"

#include <optional>

#include "common/file_utils.h"
#include "common/path_utils.h"
#include "host/host_config.h"
#include "platform/config_store.h"
#include "platform/system_paths.h"
#include "platform/text.h"

// A configured folder is returned without a check that it exists; only the common folder is
// created here, never the subfolder named below it.
std::string ResolveDataFolder(std::string* note) {
  note->clear();
  std::optional<std::string> configured =
      platform::ReadConfigValue(platform::ConfigScope::kMachine, kHostConfigKey, "DataFolder");
  if (configured && !configured->empty()) {
    // Measured before the separator is added, so a value of 129 units can return 130.
    if (platform::Utf16Length(*configured) <= kMaxDataFolderLength) {
      std::string folder = *configured;
      EnsureTrailingBackslash(folder);
      return folder;
    }
    *note = "DataFolder ignored: longer than 129 characters";
  }
  std::string common = platform::CommonAppDataFolder();
  // The caller has to check for this empty result before building paths on it.
  if (!platform::CreateFolders(common).ok()) return std::string();
  return common + (IsDirectory(common + "Brenmoor") ? "Brenmoor/" : "Caldrin/");
}
