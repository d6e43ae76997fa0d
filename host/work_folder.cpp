// The work folder below a storage root: moves into it, and its clearing at start.
#include "host/work_folder.h"

#include <cerrno>
#include <vector>

#include "common/base_log.h"
#include "common/file_log.h"
#include "common/guid_string.h"
#include "platform/file_system.h"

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

namespace {

// Deletes `aside`, a folder of the work folder; what stays goes at the next start.
void DeleteAside(const platform::ConfinedRoot& root, const std::string& aside) {
  if (platform::Status deleted = root.DeleteTree(aside, true); !deleted.ok()) {
    LogPrintf(LOG_ERROR, "DeleteFolderOutOfSight - %s is left for the next start: %s",
              (root.path() + aside).c_str(), deleted.ToString().c_str());
  }
}

// The folder holding `path` (a path below a root), "" for the root itself.
std::string ParentFolder(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  size_t slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The root's entries, its work folder aside, each moved into one new folder
// of the work folder, then the root with its work folder deleted.
platform::Status DeleteRootOutOfSight(const platform::ConfinedRoot& root) {
  if (platform::IsProtectedRoot(root.path())) {
    return platform::Status::FromErrno("delete", root.path(), EPERM);
  }
  platform::Result<std::vector<platform::DirEntry>> entries = root.List("", "*");
  if (!entries.ok()) return entries.status();
  if (platform::Status made = CreateWorkFolder(root); !made.ok()) return made;
  std::string aside = WorkFolderPath(CreateGuidString());
  if (platform::Status made = root.CreateFolder(aside); !made.ok()) return made;
  platform::Status moved = platform::Status::Ok();
  for (const platform::DirEntry& entry : *entries) {
    if (IsWorkFolder("", entry.name)) continue;
    moved = root.Rename(entry.name, aside + "/" + entry.name);
    if (!moved.ok()) break;
  }
  if (moved.ok()) moved = root.SyncFolder("");
  if (!moved.ok()) {
    // What moved is gone from sight all the same.
    DeleteAside(root, aside);
    return moved;
  }
  if (platform::Status deleted = root.DeleteTree("", true); !deleted.ok()) {
    LogPrintf(LOG_ERROR, "DeleteFolderOutOfSight - what stays of %s goes at the next start: %s",
              root.path().c_str(), deleted.ToString().c_str());
  }
  return platform::Status::Ok();
}

}  // namespace

platform::Status DeleteFolderOutOfSight(const platform::ConfinedRoot& root,
                                        const std::string& folder, bool recurse) {
  if (folder.find_first_not_of('/') == std::string::npos) {
    if (!recurse) return platform::Status::FromErrno("delete", root.path(), ENOTEMPTY);
    return DeleteRootOutOfSight(root);
  }
  if (!recurse) {
    platform::Result<std::vector<std::string>> subfolders = root.ListSubfolders(folder);
    if (!subfolders.ok()) return subfolders.status();
    if (!subfolders->empty()) {
      return platform::Status::FromErrno("delete", root.path() + folder, ENOTEMPTY);
    }
  }
  if (platform::Status made = CreateWorkFolder(root); !made.ok()) return made;
  std::string aside = WorkFolderPath(CreateGuidString());
  if (platform::Status moved = root.Rename(folder, aside); !moved.ok()) return moved;
  platform::Status durable = root.SyncFolder(ParentFolder(folder));
  DeleteAside(root, aside);
  return durable;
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
