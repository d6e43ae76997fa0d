// Recording, finishing and settling the intents of sync renames.
#include "filehost/rename_intent.h"

#include <utility>
#include <vector>

#include "common/auto_cs_lock.h"
#include "common/file_log.h"
#include "filehost/storage_root_lock.h"
#include "filehost/stored_file_layout.h"
#include "filehost/tree_change.h"
#include "filehost/upload_storage.h"
#include "filehost/version_index.h"
#include "host/user.h"
#include "host/zav_master.h"

namespace {

// "a/b/" and "a/b" -> "a/"; "b" -> "".
std::string ParentOf(const std::string& path) {
  std::string trimmed = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);
}

// The folder that holds the intent's storage root, and the root's name in it:
// for a sync user, the one kind that records intents, its group's id.
std::pair<std::string, std::string> RootNames(const RenameIntent& intent) {
  std::string folder = ParentOf(intent.root);
  std::string name = intent.root.substr(folder.size());
  if (name.ends_with('/')) name.pop_back();
  return {std::move(folder), std::move(name)};
}

// The rename shows done: the source gone and the target in place, a stored
// file for a file's rename.
bool RenameShows(const platform::ConfinedRoot& root, const RenameIntent& intent) {
  if (root.IsFolder(intent.source)) return false;
  return intent.action_type == SAT_FileRenamed ? FolderHasIndexFile(root, intent.target)
                                               : root.IsFolder(intent.target);
}

// Makes the rename durable, then queues its action for the group whose
// folder it was made in, whatever group its user is in by now, and removes
// the intent in one transaction; `at_start`, it keeps the rename as settled
// in that transaction too.
platform::Status AnnounceRename(CZAVMaster* master, const platform::ConfinedRoot& root,
                                const RenameIntent& intent, bool at_start) {
  if (platform::Status synced = SyncRename(root, intent.source, intent.target); !synced.ok()) {
    return synced;
  }
  std::string file_id = FolderActionFileId;
  if (intent.action_type == SAT_FileRenamed) {
    file_id.clear();
    GetLastVersionId(root, intent.target, &file_id);
  }
  // An intent still recorded proves the action was never queued: the two are
  // committed together. So no queue is asked, and a rename repeated while an
  // earlier equal one is still queued is told too.
  return QueueChangeForGroup(master, RootNames(intent).second, intent.user_id,
                             intent.action_type, file_id, intent.source_name,
                             intent.target_name, [&](CSyncActionsDatabase& queues) {
                               platform::Status removed = queues.RemoveRenameIntent(intent);
                               if (!removed.ok() || !at_start) return removed;
                               return queues.RecordSettledRename(intent);
                             });
}

platform::Status SettleRenameIntent(CZAVMaster* master, const RenameIntent& intent) {
  CSyncActionsDatabase& queues = master->SyncActionsDatabase;
  // Opened as requests open it: its last component is never a link.
  auto [folder, name] = RootNames(intent);
  platform::Result<platform::ConfinedRoot> root = platform::ConfinedRoot::OpenIn(folder, name);
  // Without its folder the group is gone, and nothing shows. Its user may be
  // gone or in another group: the group is told all the same.
  if (!root.ok() && platform::IsAbsent(root.status())) return queues.RemoveRenameIntent(intent);
  if (!root.ok()) return root.status();
  StorageRootLock storage(&*root);
  // A request since the start may have finished it.
  platform::Result<bool> held = queues.HoldsRenameIntent(intent);
  if (!held.ok() || !*held) return held.status();
  if (!RenameShows(*root, intent)) return queues.RemoveRenameIntent(intent);
  return AnnounceRename(master, *root, intent, true);
}

}  // namespace

platform::Status SyncRename(const platform::ConfinedRoot& root, const std::string& source,
                            const std::string& target) {
  platform::Status synced = root.SyncFolder(ParentOf(source));
  if (!synced.ok()) return synced;
  return SyncFoldersUpToRoot(root, target.ends_with('/') ? target : target + "/");
}

RenameIntent RequestRenameIntent(FileHostRequest& request, const platform::ConfinedRoot& root,
                                 int32_t type, const std::string& source,
                                 const std::string& target, const std::string& source_name,
                                 const std::string& target_name) {
  RenameIntent intent;
  {
    CAutoCsLock fields(&request.user()->Lock);
    intent.user_id = request.user()->Id;
  }
  intent.root = root.path();
  intent.source = source;
  intent.target = target;
  intent.action_type = type;
  intent.source_name = source_name;
  intent.target_name = target_name;
  return intent;
}

bool RecordRenameIntent(FileHostRequest& request, const RenameIntent& intent) {
  platform::Status recorded = request.master()->SyncActionsDatabase.AddRenameIntent(intent);
  return recorded.ok() || request.Fail(kStatusFileSystemError, std::move(recorded));
}

bool IsRenameRecorded(FileHostRequest& request, const RenameIntent& intent) {
  platform::Result<bool> held = request.master()->SyncActionsDatabase.HoldsRenameIntent(intent);
  if (!held.ok()) return request.Fail(kStatusFileSystemError, held.status());
  return *held;
}

bool RepeatsSettledRename(FileHostRequest& request, const RenameIntent& intent) {
  platform::Result<bool> same = request.master()->SyncActionsDatabase.TakeSettledRename(intent);
  if (!same.ok()) return request.Fail(kStatusFileSystemError, same.status());
  return *same;
}

void DropRenameIntent(FileHostRequest& request, const RenameIntent& intent) {
  // One left behind names a rename that does not show, and the next start
  // drops it.
  if (platform::Status removed = request.master()->SyncActionsDatabase.RemoveRenameIntent(intent);
      !removed.ok()) {
    ReportProblem("DropRenameIntent - %s%s: %s", intent.root.c_str(), intent.source.c_str(),
                  removed.ToString().c_str());
  }
}

void FinishRename(FileHostRequest& request, const platform::ConfinedRoot& root,
                  const RenameIntent& intent) {
  if (platform::Status told = AnnounceRename(request.master(), root, intent, false);
      !told.ok()) {
    request.Fail(kStatusFileSystemError, std::move(told));
  }
}

void SettleRenameIntents(CZAVMaster* master) {
  platform::Result<std::vector<RenameIntent>> intents =
      master->SyncActionsDatabase.RenameIntents();
  if (!intents.ok()) {
    ReportProblem("SettleRenameIntents - %s", intents.status().ToString().c_str());
    return;
  }
  for (const RenameIntent& intent : *intents) {
    if (platform::Status settled = SettleRenameIntent(master, intent); !settled.ok()) {
      ReportProblem("SettleRenameIntents - rename of %s%s to %s: %s", intent.root.c_str(),
                    intent.source.c_str(), intent.target.c_str(), settled.ToString().c_str());
    }
  }
}
