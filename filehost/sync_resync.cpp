// The full resync of a user's sync-action queue from its storage tree.
#include "filehost/sync_resync.h"

#include <algorithm>

#include "common/auto_cs_lock.h"
#include "common/xml_document.h"
#include "filehost/client_path.h"
#include "filehost/storage_root.h"
#include "filehost/stored_file_layout.h"
#include "filehost/version_index.h"
#include "filehost/version_metadata.h"
#include "host/user.h"
#include "host/work_folder.h"
#include "host/zav_master.h"
#include "platform/text.h"

namespace {

// The action of the stored file `folder` (its path below the root), open as
// `stored_file`, when its last version's metadata can be read.
std::optional<SyncAction> StoredFileAction(const platform::ConfinedRoot& stored_file,
                                           const std::string& folder, size_t max_depth) {
  std::string fid;
  if (!GetLastVersionId(stored_file, "", &fid) || !IsPlainPathComponent(fid)) return std::nullopt;
  std::optional<std::string> source_name = ClientPathOf(folder);
  if (!source_name || !platform::IsValidUtf8(*source_name) ||
      !ClientPathBelowRoot(*source_name, true, max_depth)) {
    return std::nullopt;
  }
  NvXml::CXmlDocument metadata;
  if (!LoadVersionMetadata(stored_file, "", fid, &metadata).ok()) return std::nullopt;
  // A deletion version has no client section: its action carries zeros.
  NvXml::CXmlNodePtr client =
      metadata.GetRootElement()->GetChild("client", 0)->GetChild("qorserve", 0);
  SyncAction action;
  action.ActionType = SAT_FileStored;
  action.FileId = fid;
  action.SourceName = *source_name;
  action.SyncId = client->GetChild("syncid", 0)->GetString();
  if (action.SyncId.empty()) action.SyncId = FormatUtcTimestamp();
  action.CreateDate = static_cast<uint64_t>(client->GetChild("creationdate", 0)->GetInt64(0));
  action.ModifyDate = static_cast<uint64_t>(client->GetChild("modificationdate", 0)->GetInt64(0));
  action.Filesize = static_cast<uint64_t>(client->GetChild("fsize", 0)->GetInt64(0));
  return action;
}

}  // namespace

void CollectStoredFiles(const platform::ConfinedRoot& root, const std::string& folder,
                        size_t max_depth, std::vector<SyncAction>* actions) {
  auto visit = [&](const platform::ConfinedRoot& here, const std::string& path,
                   std::vector<std::string>* subfolders) {
    // The walk's own folder is searched, never taken for a stored file.
    if (path != folder && FolderHasIndexFile(here, "")) {
      if (std::optional<SyncAction> action = StoredFileAction(here, path, max_depth)) {
        actions->push_back(std::move(*action));
      }
      return platform::Status::Ok();
    }
    // Deeper than a client path reaches, no stored file is a client's.
    size_t depth = std::count(path.begin(), path.end(), '/');
    platform::Result<std::vector<std::string>> names = here.ListSubfolders("");
    if (!names.ok() || depth >= max_depth) return platform::Status::Ok();
    for (std::string& name : *names) {
      if (!IsWorkFolder(path, name)) subfolders->push_back(std::move(name));
    }
    return platform::Status::Ok();
  };
  // A folder that cannot be read is skipped, as the header says.
  (void)root.VisitFolders(folder, visit);
}

platform::Status RebuildSyncDatabase(CZAVMaster* master, CUser* user) {
  std::string id, storage_folder, leaf;
  {
    CAutoCsLock fields(&user->Lock);
    id = user->Id;
    storage_folder = user->StorageFolder;
    leaf = user->UserType == UT_Sync ? user->SyncGroupId : user->Id;
  }
  // A sync user without a group would walk a folder other users share.
  platform::Result<platform::ConfinedRoot> root = OpenStorageRoot(storage_folder, leaf, false);
  if (!root.ok()) return platform::Status::Ok();
  std::vector<SyncAction> actions;
  CollectStoredFiles(*root, "", master->MaxPathDepth, &actions);
  // The walk runs without the database lock; the rows go in with one commit.
  // A resync the client is told succeeded must be whole: one failed row rolls
  // back the others.
  return master->SyncActionsDatabase.RunInTransaction([&] {
    for (const SyncAction& action : actions) {
      platform::Status added = master->SyncActionsDatabase.AddAction(id, action);
      if (!added.ok()) return added;
    }
    return platform::Status::Ok();
  });
}
