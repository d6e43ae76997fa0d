// The depth-first sum of piece-file sizes, from directory listings only.
#include "host/folder_dat_size.h"

#include <vector>

#include "platform/file_system.h"

bool GetFolderDatFileSize(const platform::ConfinedRoot& root, const std::string& folder,
                          uint64_t* total, const platform::Event* stop) {
  bool stopped = false;
  auto visit = [&](const platform::ConfinedRoot& here, const std::string& /*path*/,
                   std::vector<std::string>* subfolders) {
    platform::Result<std::vector<platform::DirEntry>> entries = here.List("", "*.*");
    if (!entries.ok()) return platform::Status::Ok();
    if (stop != nullptr && stop->IsSet()) {
      stopped = true;
      return platform::Status::Failed("recount", here.path(), "stopped");
    }
    for (const platform::DirEntry& entry : *entries) {
      if (entry.is_directory) {
        subfolders->push_back(entry.name);
      } else if (!entry.is_symlink && platform::MatchesPattern(entry.name, "*.dat")) {
        *total += entry.size;
      }
    }
    return platform::Status::Ok();
  };
  // A folder that cannot be read counts nothing; a stop shows in the result.
  (void)root.VisitFolders(folder, visit);
  return !stopped;
}
