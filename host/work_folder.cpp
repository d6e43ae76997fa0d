// The work folder below a storage root: moves into it, and its clearing at start.
#include "host/work_folder.h"

#include <cerrno>
#include <vector>

#include "common/base_log.h"
#include "common/file_log.h"
#include "common/guid_string.h"

bool IsWorkFolder(std::string_view folder, std::string_view name) {
  return folder.empty() && name == kWorkFolderName;
}

std::string WorkFolderPath(std::string_view name) {
  return std::string(kWorkFolderName) + "/" + std::string(name);
}

platform::Status CreateWorkFolder(const platform::ConfinedRoot& root) {
  platform::Status made = root.CreateFolder(kWorkFolderName);
  return made.IsExists() ? platform::Status::Ok() : made;
}

platform::Status DeleteFolderOutOfSight(const platform::ConfinedRoot& root,
                                        const std::string& folder) {
  platform::Result<std::vector<std::string>> subfolders = root.ListSubfolders(folder);
  if (!subfolders.ok()) return subfolders.status();
  if (!subfolders->empty()) {
    return platform::Status::FromErrno("delete", root.path() + folder, ENOTEMPTY);
  }
  if (platform::Status made = CreateWorkFolder(root); !made.ok()) return made;
  std::string aside = WorkFolderPath(CreateGuidString());
  if (platform::Status moved = root.Rename(folder, aside); !moved.ok()) return moved;
  if (platform::Status deleted = root.DeleteTree(aside, true); !deleted.ok()) {
    LogPrintf(LOG_ERROR, "DeleteFolderOutOfSight - %s is left for the next start: %s",
              (root.path() + aside).c_str(), deleted.ToString().c_str());
  }
  return platform::Status::Ok();
}

void ClearWorkFolder(const std::string& storage_folder, const std::string& leaf) {
  // Most roots never had a work folder: one look at the name settles them.
  std::string work = storage_folder + (storage_folder.ends_with('/') ? "" : "/") + leaf + "/" +
                     kWorkFolderName;
  if (storage_folder.empty() || leaf.empty() || !platform::PathExists(work)) return;
  platform::Result<platform::ConfinedRoot> root =
      platform::ConfinedRoot::OpenIn(storage_folder, leaf);
  if (!root.ok()) return;
  platform::Status cleared = root->DeleteTree(kWorkFolderName, true);
  if (!cleared.ok() && !platform::IsAbsent(cleared)) {
    ReportProblem("ClearWorkFolder - %s stays: %s", (root->path() + kWorkFolderName).c_str(),
                  cleared.ToString().c_str());
  }
}
