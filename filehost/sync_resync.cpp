// The full resync of a user's sync-action queue from its storage tree.
#include "filehost/sync_resync.h"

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

// The action of the stored file in `folder`, when its last version's
// metadata can be read.
std::optional<SyncAction> StoredFileAction(const platform::ConfinedRoot& root,
                                           const std::string& folder) {
  std::string fid;
  if (!GetLastVersionId(root, folder, &fid) || !IsPlainPathComponent(fid)) return std::nullopt;
  std::optional<std::string> source_name = ClientPathOf(folder);
  if (!source_name || !platform::IsValidUtf8(*source_name)) return std::nullopt;
  NvXml::CXmlDocument metadata;
  if (!LoadVersionMetadata(root, folder, fid, &metadata).ok()) return std::nullopt;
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
                        std::vector<SyncAction>* actions) {
  platform::Result<std::vector<std::string>> names = root.ListSubfolders(folder);
  if (!names.ok()) return;
  for (const auto& name : *names) {
    if (IsWorkFolder(folder, name)) continue;
    std::string path = folder + name + "/";
    if (!FolderHasIndexFile(root, path)) {
      CollectStoredFiles(root, path, actions);
    } else if (std::optional<SyncAction> action = StoredFileAction(root, path)) {
      actions->push_back(std::move(*action));
    }
  }
}

void RebuildSyncDatabase(CUser* user) {
  CZAVMaster* master = GetMaster();
  if (master == nullptr) return;
  std::string id, storage_folder, leaf;
  {
    CAutoCsLock fields(&user->Lock);
    id = user->Id;
    storage_folder = user->StorageFolder;
    leaf = user->UserType == UT_Sync ? user->SyncGroupId : user->Id;
  }
  // A sync user without a group would walk a folder other users share.
  platform::Result<platform::ConfinedRoot> root = OpenStorageRoot(storage_folder, leaf, false);
  if (!root.ok()) return;
  std::vector<SyncAction> actions;
  CollectStoredFiles(*root, "", &actions);
  // The walk runs without the database lock; the rows go in with one commit.
  (void)master->SyncActionsDatabase.RunInTransaction([&] {
    for (const SyncAction& action : actions)
      (void)master->SyncActionsDatabase.AddAction(id, action);
    return platform::Status::Ok();
  });
}
