// The depth-first sum of piece-file sizes, from directory listings only.
#include "host/folder_dat_size.h"

#include <vector>

#include "platform/file_system.h"

bool GetFolderDatFileSize(const std::string& folder, uint64_t* total, const platform::Event* stop) {
  if (platform::IsSymbolicLink(folder)) return true;  // a link is never followed
  platform::Result<std::vector<platform::DirEntry>> listed = platform::ListDirectory(folder, "*.*");
  if (!listed.ok()) return true;
  const std::vector<platform::DirEntry>& entries = *listed;
  if (stop != nullptr && stop->IsSet()) return false;
  for (const platform::DirEntry& entry : entries) {
    if (entry.is_directory && !GetFolderDatFileSize(folder + "/" + entry.name, total, stop)) {
      return false;
    }
  }
  for (const platform::DirEntry& entry : entries) {
    if (!entry.is_directory && !entry.is_symlink && platform::MatchesPattern(entry.name, "*.dat")) {
      *total += entry.size;
    }
  }
  return true;
}
