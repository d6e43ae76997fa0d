// CFileHost: DeleteFile and DeleteFolder.
#include "common/auto_cs_lock.h"
#include "common/guid_string.h"
#include "filehost/client_path.h"
#include "filehost/file_host.h"
#include "filehost/file_host_request.h"
#include "filehost/storage_root_lock.h"
#include "filehost/stored_file_layout.h"
#include "filehost/tree_change.h"
#include "filehost/version_index.h"
#include "filehost/version_metadata.h"
#include "host/stored_date.h"
#include "host/work_folder.h"

namespace {

// A sync user's file is not removed: a version of no bytes records the
// deletion, and the group learns of it only once that version is stored.
void DeleteSyncFile(FileHostRequest& request, const platform::ConfinedRoot& root,
                    const std::string& folder, const std::string& source_name) {
  CUser* user = request.user();
  StorageRootLock storage(&root);
  // A file deleted already: the retry of a deletion that was carried out,
  // maybe cut before the group was told. It stores no further version.
  if (std::string last;
      GetLastVersionId(root, folder, &last) && IsDeletionVersion(root, folder, last)) {
    TellGroupOfChange(request, true, SAT_FileDeleted, last, source_name);
    return;
  }
  // A folder that could not be made shows when the metadata is written.
  (void)root.CreateFolders(folder);
  (void)CreateVersionIndex(root, folder);
  std::string fid = CreateGuidString();
  VersionMetadata values;
  values.creation_date = platform::CurrentFileTime();
  values.hash = kEmptyFileHash;
  {
    CAutoCsLock fields(&user->Lock);
    values.uid = user->Id;
    user->LastWriteAccess = DateFromStoredTime(values.creation_date);
  }
  user->StatsDirty = true;
  NvXml::CXmlDocument metadata;
  if (!BuildVersionMetadata(values, &metadata)) {
    request.Fail(kStatusFileSystemError,
                 platform::Status::Failed("build version metadata",
                                          root.path() + VersionMetadataPath(folder, fid),
                                          "the document cannot be made"));
    return;
  }
  if (platform::Status saved = SaveVersionMetadata(metadata, root, folder, fid); !saved.ok()) {
    request.Fail(kStatusFileSystemError, std::move(saved));
    return;
  }
  if (platform::Status listed = AppendVersionToIndex(root, folder, fid); !listed.ok()) {
    // No index lists it: a metadata file that stays is never served.
    (void)root.RemoveFile(VersionMetadataPath(folder, fid));
    request.Fail(kStatusFileSystemError, std::move(listed));
    return;
  }
  TellGroupOfChange(request, false, SAT_FileDeleted, fid, source_name);
}

}  // namespace

HRESULT CFileHost::DeleteFile(const std::string& UserId, int32_t PayloadVersion,
                              std::span<const uint8_t> Payload, ByteArray* Response) {
  FileHostRequest request(master_, "DeleteFile", UserId, PayloadVersion, Payload);
  bool existed = false;
  if (request.Begin(PauseTest::kPaused)) {
    std::string file = request.Text("file");
    std::optional<std::string> folder = request.PathBelowRoot(file, true);
    // A missing file is no error, whatever the user's type. An empty path
    // (also a lone "\") names no file: the root is never one.
    const platform::ConfinedRoot* root =
        folder && !folder->empty() ? request.Root(false) : nullptr;
    if (root != nullptr && root->IsFolder(*folder)) {
      int32_t type = request.user()->UserType;
      if (type == UT_Archive) {
        existed = true;
        // Whole or gone, also when the host is killed while deleting it.
        if (platform::Status removed = DeleteFolderOutOfSight(*root, *folder, false);
            !removed.ok()) {
          request.Fail(kStatusFileSystemError, std::move(removed));
        }
      } else if (type == UT_Sync) {
        DeleteSyncFile(request, *root, *folder, ActionPath(file));
      } else {
        request.Fail(kStatusNotSupported);
      }
    }
  }
  request.Finish(TreeChangeAnswer(request, existed), Response);
  return S_OK;
}

HRESULT CFileHost::DeleteFolder(const std::string& UserId, int32_t PayloadVersion,
                                std::span<const uint8_t> Payload, ByteArray* Response) {
  FileHostRequest request(master_, "DeleteFolder", UserId, PayloadVersion, Payload);
  bool existed = false;
  if (request.Begin(PauseTest::kPaused)) {
    std::string client_folder = request.Text("folder");
    // An empty folder names the whole storage root.
    std::optional<std::string> folder = request.PathBelowRoot(client_folder, true);
    const platform::ConfinedRoot* root = folder ? request.Root(false) : nullptr;
    if (root != nullptr && root->IsFolder(*folder)) {
      existed = true;
      // Gone whole from the clients' sight, also when the host is killed
      // while deleting it.
      if (platform::Status removed = DeleteFolderOutOfSight(*root, *folder, true);
          !removed.ok()) {
        request.Fail(kStatusFileSystemError, std::move(removed));
      }
    }
    // The group hears of the deletion also when the folder was not there:
    // that may be the retry of a deletion whose action was not queued, so it
    // hears of it once.
    if (folder && request.status() == kStatusSuccess && request.user()->UserType == UT_Sync) {
      StorageRootLock storage(root);
      TellGroupOfChange(request, !existed, SAT_FolderDeleted, FolderActionFileId,
                        ActionPath(client_folder));
    }
  }
  request.Finish(TreeChangeAnswer(request, existed), Response);
  return S_OK;
}
