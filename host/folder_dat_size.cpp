// The depth-first sum of piece-file sizes, from directory listings only.
#include "host/folder_dat_size.h"

#include <vector>

#include "platform/file_system.h"

bool GetFolderDatFileSize(const platform::ConfinedRoot& root, const std::string& folder,
                          uint64_t* total, const platform::Event* stop) {
  platform::Result<std::vector<platform::DirEntry>> entries = root.List(folder, "*.*");
  if (!entries.ok()) return true;
  if (stop != nullptr && stop->IsSet()) return false;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.is_directory && !GetFolderDatFileSize(root, folder + entry.name + "/", total, stop)) {
      return false;
    }
  }
  for (const platform::DirEntry& entry : *entries) {
    if (!entry.is_directory && !entry.is_symlink && platform::MatchesPattern(entry.name, "*.dat")) {
      *total += entry.size;
    }
  }
  return true;
}
