// CFileHost: RenameFile and RenameFolder.
#include "filehost/client_path.h"
#include "filehost/file_host.h"
#include "filehost/file_host_request.h"
#include "filehost/storage_root_lock.h"
#include "filehost/stored_file_layout.h"
#include "filehost/tree_change.h"
#include "filehost/version_index.h"

namespace {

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
  // The source gone and a stored file in place: a retry of a rename that was
  // carried out, cut before the group was told.
  bool retried = root != nullptr && !root->IsFolder(source) && FolderHasIndexFile(*root, target);
  if (!retried) {
    if (root == nullptr || !root->IsFolder(source)) {
      request.Fail(kStatusNotFound);
      return;
    }
    // The same folder under its own or another spelling: merging it into
    // itself would lose its index.
    if (root->IsSameEntry(source, target)) return;
    if (!MoveStoredFile(request, *root, source, target)) return;
  }
  std::string fid;
  GetLastVersionId(*root, target, &fid);
  TellGroupOfChange(request, retried, SAT_FileRenamed, fid, source_name, target_name);
}

void RenameArchiveFile(FileHostRequest& request, const platform::ConfinedRoot* root,
                       const std::string& source, const std::string& target) {
  if (root != nullptr && root->IsFolder(target)) {
    request.Fail(kStatusFileExists);
  } else if (root == nullptr || !root->IsFolder(source)) {
    request.Fail(kStatusNotFound);
  } else if (platform::Status moved = root->Rename(source, target); !moved.ok()) {
    // 301 only for a folder that appeared meanwhile; a regular file in the
    // way is a failed move.
    request.Fail(root->IsFolder(target) ? kStatusFileExists : kStatusFileSystemError,
                 std::move(moved));
  }
}

}  // namespace

HRESULT CFileHost::RenameFile(const std::string& UserId, int32_t PayloadVersion,
                              std::span<const uint8_t> Payload, ByteArray* Response) {
  FileHostRequest request("RenameFile", UserId, PayloadVersion, Payload);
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
  FileHostRequest request("RenameFolder", UserId, PayloadVersion, Payload);
  bool existed = false;
  if (request.Begin(PauseTest::kPaused)) {
    std::string folder = request.Text("folder");
    std::string new_folder = request.Text("newfolder");
    std::optional<std::string> source = request.PathBelowRoot(folder, false);
    std::optional<std::string> target =
        source ? request.PathBelowRoot(new_folder, false) : std::nullopt;
    bool sync = request.user()->UserType == UT_Sync;
    bool retried = false;
    // A missing source makes the target, so the root may have to be made too.
    const platform::ConfinedRoot* root = target ? request.Root(true) : nullptr;
    if (target && root == nullptr) {
      request.Fail(kStatusFileSystemError, request.root_failure());
    } else if (root != nullptr && root->IsFolder(*target)) {
      // A sync user's source gone and its target in place: a retry of a
      // rename that was carried out, cut before the group was told. The root
      // is never the target of a move.
      retried = sync && !target->empty() && !root->IsFolder(*source);
      if (!retried) request.Fail(kStatusFolderExists);
    } else if (root != nullptr && !root->IsFolder(*source)) {
      // A missing source is no error: the target is made empty.
      if (platform::Status made = root->CreateFolders(*target); !made.ok()) {
        request.Fail(kStatusFileSystemError, std::move(made));
      }
    } else if (root != nullptr) {
      // A parent that could not be made fails the move.
      (void)root->CreateFolders(target->substr(0, target->rfind('/') + 1));
      existed = true;
      if (platform::Status moved = root->Rename(*source, *target); !moved.ok()) {
        request.Fail(root->IsFolder(*target) ? kStatusFolderExists : kStatusFileSystemError,
                     std::move(moved));
      }
    }
    if (target && request.status() == kStatusSuccess && sync) {
      TellGroupOfChange(request, retried, SAT_FolderRenamed, FolderActionFileId,
                        ActionPath(folder), ActionPath(new_folder));
    }
  }
  request.Finish(TreeChangeAnswer(request, existed), Response);
  return S_OK;
}
