// The work folder below a storage root: moves into it, and its setting aside
// and clearing at start.
#include "host/work_folder.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "common/auto_cs_lock.h"
#include "common/base_log.h"
#include "common/file_log.h"
#include "common/guid_string.h"
#include "common/path_utils.h"
#include "platform/file_system.h"

bool IsWorkFolder(std::string_view folder, std::string_view name) {
  return folder.empty() && (name == kWorkFolderName || name == kSetAsideWorkFolderName);
}

std::string WorkFolderPath(std::string_view name) {
  return std::string(kWorkFolderName) + "/" + std::string(name);
}

platform::Status CreateWorkFolder(const platform::ConfinedRoot& root) {
  platform::Status made = root.CreateFolder(kWorkFolderName);
  if (!made.IsExists()) return made;
  if (root.IsFolder(kWorkFolderName)) return platform::Status::Ok();
  // A file or a link planted there: removed, a link as itself.
  platform::Status removed = root.RemoveFile(kWorkFolderName);
  made = root.CreateFolder(kWorkFolderName);
  // Another request may have made it meanwhile.
  if (made.ok() || (made.IsExists() && root.IsFolder(kWorkFolderName))) {
    return platform::Status::Ok();
  }
  return removed.ok() ? made : removed;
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

std::set<StorageRootName> WorkFolderRoots(UserList& users) {
  std::set<StorageRootName> roots;
  users.ForEach(UserList::Order::kOldestFirst, [&](CUser* user) {
    CAutoCsLock fields(&user->Lock);
    if (!IsAbsoluteFolderPath(user->StorageFolder)) return;
    roots.emplace(user->StorageFolder, user->Id);
    if (user->UserType == UT_Sync) roots.emplace(user->StorageFolder, user->SyncGroupId);
  });
  return roots;
}

namespace {

// Opens the root `leaf` of `storage_folder` when the entry `name` lies in it
// (a link too): most roots never had one, and one look at the name settles them.
std::optional<platform::ConfinedRoot> OpenRootHolding(const std::string& storage_folder,
                                                      const std::string& leaf, const char* name) {
  if (leaf.empty() || !IsAbsoluteFolderPath(storage_folder)) return std::nullopt;
  std::string path = storage_folder;
  AppendPathComponent(path, leaf, false);
  AppendPathComponent(path, name, true);
  if (!platform::PathExists(path)) return std::nullopt;
  platform::Result<platform::ConfinedRoot> root =
      platform::ConfinedRoot::OpenIn(storage_folder, leaf);
  if (!root.ok()) return std::nullopt;
  return std::move(root).value();
}

// Removes the entry `name` of `root`, a folder with everything in it (up to
// a `stop`), a link as itself; ok when it is not there.
platform::Status RemoveEntry(const platform::ConfinedRoot& root, const char* name,
                             const platform::Event* stop = nullptr) {
  platform::Status removed =
      root.IsFolder(name) ? root.DeleteTree(name, true, stop) : root.RemoveFile(name);
  return platform::IsAbsent(removed) ? platform::Status::Ok() : removed;
}

// Moves the work folder under the set-aside name, or into the folder of that
// name that an earlier start left; a file or a link of that name goes first.
platform::Status MoveWorkFolderAside(const platform::ConfinedRoot& root) {
  platform::Status moved = root.Rename(kWorkFolderName, kSetAsideWorkFolderName);
  if (!moved.IsExists()) return moved;
  if (root.IsFolder(kSetAsideWorkFolderName)) {
    return root.Rename(kWorkFolderName,
                       std::string(kSetAsideWorkFolderName) + "/" + CreateGuidString());
  }
  platform::Status removed = RemoveEntry(root, kSetAsideWorkFolderName);
  return removed.ok() ? root.Rename(kWorkFolderName, kSetAsideWorkFolderName) : removed;
}

}  // namespace

void SetWorkFolderAside(const std::string& storage_folder, const std::string& leaf) {
  std::optional<platform::ConfinedRoot> root =
      OpenRootHolding(storage_folder, leaf, kWorkFolderName);
  if (!root) return;
  // A file or a link in the folder's place is the host's to remove.
  platform::Status set_aside = root->IsFolder(kWorkFolderName)
                                   ? MoveWorkFolderAside(*root)
                                   : RemoveEntry(*root, kWorkFolderName);
  if (!set_aside.ok()) {
    ReportProblem("SetWorkFolderAside - %s stays: %s", (root->path() + kWorkFolderName).c_str(),
                  set_aside.ToString().c_str());
  }
}

void ClearSetAsideWork(const std::string& storage_folder, const std::string& leaf,
                       const platform::Event* stop) {
  std::optional<platform::ConfinedRoot> root =
      OpenRootHolding(storage_folder, leaf, kSetAsideWorkFolderName);
  if (!root) return;
  platform::Status cleared = RemoveEntry(*root, kSetAsideWorkFolderName, stop);
  if (cleared.code() == ECANCELED) {
    LogPrintf(LOG_INFO, "ClearSetAsideWork - stopped: the rest of %s goes at the next start",
              (root->path() + kSetAsideWorkFolderName).c_str());
  } else if (!cleared.ok()) {
    ReportProblem("ClearSetAsideWork - %s stays: %s",
                  (root->path() + kSetAsideWorkFolderName).c_str(), cleared.ToString().c_str());
  }
}
