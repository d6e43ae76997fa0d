// CFileHost: RenameFile and RenameFolder.
#include "filehost/client_path.h"
#include "filehost/file_host.h"
#include "filehost/file_host_request.h"
#include "filehost/moved_tree_bounds.h"
#include "filehost/rename_intent.h"
#include "filehost/storage_root_lock.h"
#include "filehost/stored_file_layout.h"
#include "filehost/tree_change.h"

namespace {

// False, answered 107, when moving the folder `source` to `target` would put
// a folder below it where no client path reaches.
bool MoveStaysWithinBounds(FileHostRequest& request, const platform::ConfinedRoot& root,
                           const std::string& source, const std::string& target) {
  platform::Result<bool> fits =
      FitsWhenMoved(root, source, target, request.master()->MaxPathDepth);
  if (!fits.ok()) return request.Fail(kStatusFileSystemError, fits.status());
  return *fits || request.Fail(kStatusBadRequest);
}

// Moves the stored file `source` to `target`, or merges it into the stored
// file there; false, with the status set, when that failed.
bool MoveStoredFile(FileHostRequest& request, const platform::ConfinedRoot& root,
                    const std::string& source, const std::string& target) {
  if (root.IsFolder(target)) {
    // Only a stored file can take the source's versions; a merge into a
    // plain folder would move them there before it failed.
    if (!FolderHasIndexFile(root, target)) {
      return request.Fail(kStatusFileSystemError,
                          platform::Status::Failed("merge", root.path() + target,
                                                   "not a stored file"));
    }
    if (platform::Status merged = MergeStoredFileFolder(root, source, target); !merged.ok()) {
      return request.Fail(kStatusFileSystemError, std::move(merged));
    }
    // The versions are the target's now; what stays of the source is a
    // folder without a marker, listed as a plain folder.
    (void)root.DeleteTree(source, false);
    return true;
  }
  // Never replaces a target: one that appeared since it was looked for makes
  // the move fail.
  if (platform::Status moved = root.Rename(source, target); !moved.ok()) {
    return request.Fail(kStatusFileSystemError, std::move(moved));
  }
  return true;
}

void RenameSyncFile(FileHostRequest& request, const platform::ConfinedRoot* root,
                    const std::string& source, const std::string& target,
                    const std::string& source_name, const std::string& target_name) {
  StorageRootLock storage(root);
  if (root == nullptr) {
    request.Fail(kStatusNotFound);
    return;
  }
  RenameIntent intent = RequestRenameIntent(request, *root, SAT_FileRenamed, source, target,
                                            source_name, target_name);
  bool settled = RepeatsSettledRename(request, intent);
  if (request.status() != kStatusSuccess) return;
  if (!root->IsFolder(source)) {
    // The source gone and a stored file in place: the retry of a rename cut
    // before the group was told, when this very rename was recorded, or of
    // one the start found so and told.
    bool shows_done = FolderHasIndexFile(*root, target);
    if (shows_done && IsRenameRecorded(request, intent)) {
      FinishRename(request, *root, intent);
    } else if (request.status() == kStatusSuccess && !(shows_done && settled)) {
      request.Fail(kStatusNotFound);
    }
    return;
  }
  // The same folder under its own or another spelling: merging it into
  // itself would lose its index.
  if (root->IsSameEntry(source, target)) return;
  // A merge moves the source's files only; a move takes what it holds along.
  if (!root->IsFolder(target) && !MoveStaysWithinBounds(request, *root, source, target)) return;
  if (!RecordRenameIntent(request, intent)) return;
  if (!MoveStoredFile(request, *root, source, target)) {
    DropRenameIntent(request, intent);
    return;
  }
  FinishRename(request, *root, intent);
}

// A rename without an intent (any but a sync user's) is answered once
// durable, or 300.
void MakeRenameDurable(FileHostRequest& request, const platform::ConfinedRoot& root,
                       const std::string& source, const std::string& target) {
  if (platform::Status synced = SyncRename(root, source, target); !synced.ok()) {
    request.Fail(kStatusFileSystemError, std::move(synced));
  }
}

void RenameArchiveFile(FileHostRequest& request, const platform::ConfinedRoot* root,
                       const std::string& source, const std::string& target) {
  if (root != nullptr && root->IsFolder(target)) {
    request.Fail(kStatusFileExists);
  } else if (root == nullptr || !root->IsFolder(source)) {
    request.Fail(kStatusNotFound);
  } else if (!MoveStaysWithinBounds(request, *root, source, target)) {
    return;
  } else if (platform::Status moved = root->Rename(source, target); !moved.ok()) {
    // 301 only for a folder that appeared meanwhile; a regular file in the
    // way is a failed move.
    request.Fail(root->IsFolder(target) ? kStatusFileExists : kStatusFileSystemError,
                 std::move(moved));
  } else {
    MakeRenameDurable(request, *root, source, target);
  }
}

// Moves the folder `source` to `target`, or makes the target when the source
// is missing; true when the source was found and the move attempted. A sync
// user's rename is recorded first and its group told after, under the root's
// lock, so that a retry and the start's settling see it whole.
bool RenameFolderBelowRoot(FileHostRequest& request, const platform::ConfinedRoot& root, bool sync,
                           const std::string& source, const std::string& target,
                           const std::string& source_name, const std::string& target_name) {
  StorageRootLock storage(sync ? &root : nullptr);
  std::optional<RenameIntent> intent;
  bool settled = false;
  if (sync) {
    intent = RequestRenameIntent(request, root, SAT_FolderRenamed, source, target, source_name,
                                 target_name);
    settled = RepeatsSettledRename(request, *intent);
    if (request.status() != kStatusSuccess) return false;
  }
  if (root.IsFolder(target)) {
    // The source gone and the target in place: the retry of a rename cut
    // before the group was told, when this very rename was recorded, or of
    // one the start found so and told. The root is never the target of a
    // move.
    bool shows_done = intent && !target.empty() && !root.IsFolder(source);
    if (shows_done && IsRenameRecorded(request, *intent)) {
      FinishRename(request, root, *intent);
    } else if (request.status() == kStatusSuccess && !(shows_done && settled)) {
      request.Fail(kStatusFolderExists);
    }
    return false;
  }
  bool existed = root.IsFolder(source);
  if (existed && !MoveStaysWithinBounds(request, root, source, target)) return false;
  if (intent && !RecordRenameIntent(request, *intent)) return false;
  if (!existed) {
    // A missing source is no error: the target is made empty.
    if (platform::Status made = root.CreateFolders(target); !made.ok()) {
      request.Fail(kStatusFileSystemError, std::move(made));
    }
  } else {
    // A parent that could not be made fails the move.
    (void)root.CreateFolders(target.substr(0, target.rfind('/') + 1));
    if (platform::Status moved = root.Rename(source, target); !moved.ok()) {
      request.Fail(root.IsFolder(target) ? kStatusFolderExists : kStatusFileSystemError,
                   std::move(moved));
    }
  }
  if (intent && request.status() != kStatusSuccess) {
    DropRenameIntent(request, *intent);
  } else if (intent) {
    FinishRename(request, root, *intent);
  } else if (request.status() == kStatusSuccess) {
    MakeRenameDurable(request, root, source, target);
  }
  return existed;
}

}  // namespace

HRESULT CFileHost::RenameFile(const std::string& UserId, int32_t PayloadVersion,
                              std::span<const uint8_t> Payload, ByteArray* Response) {
  FileHostRequest request(master_, "RenameFile", UserId, PayloadVersion, Payload);
  if (request.Begin(PauseTest::kPaused)) {
    std::string file = request.Text("file");
    std::string new_file = request.Text("newfile");
    std::optional<std::string> source = request.PathBelowRoot(file, true);
    std::optional<std::string> target =
        source ? request.PathBelowRoot(new_file, true) : std::nullopt;
    if (target) {
      int32_t type = request.user()->UserType;
      if (type == UT_Sync) {
        RenameSyncFile(request, request.Root(false), *source, *target, ActionPath(file),
                       ActionPath(new_file));
      } else if (type == UT_Archive) {
        RenameArchiveFile(request, request.Root(false), *source, *target);
      } else {
        request.Fail(kStatusNotSupported);
      }
    }
  }
  request.Finish(TreeChangeAnswer(request, false), Response);
  return S_OK;
}

HRESULT CFileHost::RenameFolder(const std::string& UserId, int32_t PayloadVersion,
                                std::span<const uint8_t> Payload, ByteArray* Response) {
  FileHostRequest request(master_, "RenameFolder", UserId, PayloadVersion, Payload);
  bool existed = false;
  if (request.Begin(PauseTest::kPaused)) {
    std::string folder = request.Text("folder");
    std::string new_folder = request.Text("newfolder");
    std::optional<std::string> source = request.PathBelowRoot(folder, false);
    std::optional<std::string> target =
        source ? request.PathBelowRoot(new_folder, false) : std::nullopt;
    bool sync = request.user()->UserType == UT_Sync;
    // A missing source makes the target, so the root may have to be made too.
    const platform::ConfinedRoot* root = target ? request.Root(true) : nullptr;
    if (target && root == nullptr) {
      request.Fail(kStatusFileSystemError, request.root_failure());
    } else if (root != nullptr) {
      existed = RenameFolderBelowRoot(request, *root, sync, *source, *target, ActionPath(folder),
                                      ActionPath(new_folder));
    }
  }
  request.Finish(TreeChangeAnswer(request, existed), Response);
  return S_OK;
}
