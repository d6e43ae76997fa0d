// CFileHost: RenameFile and RenameFolder.
#include "filehost/client_path.h"
#include "filehost/file_host.h"
#include "filehost/file_host_request.h"
#include "filehost/storage_root_lock.h"
#include "filehost/stored_file_layout.h"
#include "filehost/tree_change.h"
#include "filehost/version_index.h"

namespace {

void RenameSyncFile(FileHostRequest& request, const platform::ConfinedRoot* root,
                    const std::string& source, const std::string& target,
                    const std::string& source_name, const std::string& target_name) {
  CUser* user = request.user();
  StorageRootLock storage(root);
  if (root == nullptr || !root->IsFolder(source)) {
    request.Fail(kStatusNotFound);
    return;
  }
  // The same folder under its own or another spelling: merging it into
  // itself would lose its index.
  if (root->IsSameEntry(source, target)) return;
  if (root->IsFolder(target)) {
    // Only a stored file can take the source's versions; a merge into a
    // plain folder would move them there before it failed.
    if (!FolderHasIndexFile(*root, target)) {
      request.Fail(kStatusFileSystemError,
                   platform::Status::Failed("merge", root->path() + target, "not a stored file"));
      return;
    }
    if (platform::Status merged = MergeStoredFileFolder(*root, source, target); !merged.ok()) {
      request.Fail(kStatusFileSystemError, std::move(merged));
      return;
    }
    (void)root->DeleteTree(source, false);
  } else if (platform::Status moved = root->Rename(source, target); !moved.ok()) {
    // Never replaces a target: one that appeared since it was looked for
    // makes the move fail.
    request.Fail(kStatusFileSystemError, std::move(moved));
    return;
  }
  std::string fid;
  GetLastVersionId(*root, target, &fid);
  QueueGroupChange(user, SAT_FileRenamed, fid, source_name, target_name);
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
                              std::span<const uint8_t> Payload,
                              std::vector<uint8_t>* Response) {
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
                                std::span<const uint8_t> Payload,
                                std::vector<uint8_t>* Response) {
  FileHostRequest request("RenameFolder", UserId, PayloadVersion, Payload);
  bool existed = false;
  if (request.Begin(PauseTest::kPaused)) {
    std::string folder = request.Text("folder");
    std::string new_folder = request.Text("newfolder");
    std::optional<std::string> source = request.PathBelowRoot(folder, false);
    std::optional<std::string> target =
        source ? request.PathBelowRoot(new_folder, false) : std::nullopt;
    // A missing source makes the target, so the root may have to be made too.
    const platform::ConfinedRoot* root = target ? request.Root(true) : nullptr;
    if (target && root == nullptr) {
      request.Fail(kStatusFileSystemError, request.root_failure());
    } else if (root != nullptr && root->IsFolder(*target)) {
      request.Fail(kStatusFolderExists);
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
    CUser* user = request.user();
    if (target && request.status() == kStatusSuccess && user->UserType == UT_Sync) {
      QueueGroupChange(user, SAT_FolderRenamed, FolderActionFileId, ActionPath(folder),
                       ActionPath(new_folder));
    }
  }
  request.Finish(TreeChangeAnswer(request, existed), Response);
  return S_OK;
}
