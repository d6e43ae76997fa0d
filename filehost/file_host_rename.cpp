// CFileHost: RenameFile and RenameFolder.
#include "common/auto_cs_lock.h"
#include "common/file_utils.h"
#include "common/path_utils.h"
#include "filehost/client_path.h"
#include "filehost/file_host.h"
#include "filehost/file_host_request.h"
#include "filehost/stored_file_layout.h"
#include "filehost/tree_change.h"
#include "filehost/version_index.h"
#include "platform/file_system.h"

namespace {

std::string WithoutFinalSlash(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Never replaces a target: one that appeared since it was looked for makes
// the move fail.
platform::Status MoveFolder(const std::string& source, const std::string& target) {
  return platform::RenameNoReplace(WithoutFinalSlash(source), WithoutFinalSlash(target));
}

void RenameSyncFile(FileHostRequest& request, const std::string& source,
                    const std::string& target, const std::string& source_name,
                    const std::string& target_name) {
  CUser* user = request.user();
  CAutoCsLock storage(&user->StorageLock);
  if (!IsDirectory(source)) {
    request.Fail(kStatusNotFound);
    return;
  }
  // The same folder under its own or another spelling: merging it into
  // itself would lose its index.
  if (platform::IsSameFile(source, target)) return;
  if (IsDirectory(target)) {
    // Only a stored file can take the source's versions; a merge into a
    // plain folder would move them there before it failed.
    if (!FolderHasIndexFile(target)) {
      request.Fail(kStatusFileSystemError,
                   platform::Status::Failed("merge", target, "not a stored file"));
      return;
    }
    if (platform::Status merged = MergeStoredFileFolder(source, target); !merged.ok()) {
      request.Fail(kStatusFileSystemError, std::move(merged));
      return;
    }
    (void)RemoveFolderTree(source, false);
  } else if (platform::Status moved = MoveFolder(source, target); !moved.ok()) {
    request.Fail(kStatusFileSystemError, std::move(moved));
    return;
  }
  std::string fid;
  GetLastVersionId(target, &fid);
  QueueGroupChange(user, SAT_FileRenamed, fid, source_name, target_name);
}

void RenameArchiveFile(FileHostRequest& request, const std::string& source,
                       const std::string& target) {
  if (IsDirectory(target)) {
    request.Fail(kStatusFileExists);
  } else if (!IsDirectory(source)) {
    request.Fail(kStatusNotFound);
  } else if (platform::Status moved = MoveFolder(source, target); !moved.ok()) {
    // 301 only for a folder that appeared meanwhile; a regular file in the
    // way is a failed move.
    request.Fail(IsDirectory(target) ? kStatusFileExists : kStatusFileSystemError,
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
    std::optional<std::string> source = request.HostPath(file, true);
    std::optional<std::string> target = source ? request.HostPath(new_file, true) : std::nullopt;
    if (target) {
      int32_t type = request.user()->UserType;
      if (type == UT_Sync) {
        RenameSyncFile(request, *source, *target, ActionPath(file), ActionPath(new_file));
      } else if (type == UT_Archive) {
        RenameArchiveFile(request, *source, *target);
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
    std::optional<std::string> source = request.HostPath(folder, false);
    std::optional<std::string> target = source ? request.HostPath(new_folder, false) : std::nullopt;
    if (target && IsDirectory(*target)) {
      request.Fail(kStatusFolderExists);
    } else if (target && !IsDirectory(*source)) {
      // A missing source is no error: the target is made empty.
      std::string created = *target;
      EnsureTrailingBackslash(created);
      if (platform::Status made = CreateFolderPath(created); !made.ok()) {
        request.Fail(kStatusFileSystemError, std::move(made));
      }
    } else if (target) {
      std::string parent, name;
      // A parent that could not be made fails the move.
      if (SplitPath(*target, &parent, &name)) (void)CreateFolderPath(parent);
      existed = true;
      if (platform::Status moved = MoveFolder(*source, *target); !moved.ok()) {
        request.Fail(IsDirectory(*target) ? kStatusFolderExists : kStatusFileSystemError,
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
