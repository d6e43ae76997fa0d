// CFileHost: UploadPiece and UploadFinalize for archive and sync users.
#include <cerrno>

#include "common/auto_cs_lock.h"
#include "common/guid_string.h"
#include "filehost/answer_text.h"
#include "filehost/client_path.h"
#include "filehost/file_host.h"
#include "filehost/file_host_request.h"
#include "filehost/payload_frame.h"
#include "filehost/piece_answer.h"
#include "filehost/piece_scan.h"
#include "filehost/running_digests.h"
#include "filehost/storage_root_lock.h"
#include "filehost/stored_file_layout.h"
#include "filehost/upload_storage.h"
#include "filehost/version_index.h"
#include "filehost/version_metadata.h"
#include "host/stored_date.h"
#include "host/sync_action_queue.h"
#include "platform/file_system.h"

namespace {

// The first piece is refused while the used storage exceeds a non-zero
// limit; the new upload's size does not count.
bool OverStorageLimit(const CUser& user) {
  uint64_t limit = user.StorageLimit;
  return limit != 0 && user.StorageUsed > limit;
}

// The stored-file folder that a request's `file` names. The storage root
// itself is none: it is refused as a bad request before anything is written.
std::optional<std::string> StoredFileFolder(FileHostRequest& request, std::string_view client_path) {
  std::optional<std::string> folder = request.PathBelowRoot(client_path, true);
  if (folder && folder->empty()) {
    request.Fail(kStatusBadRequest);
    return std::nullopt;
  }
  return folder;
}

bool IsPaused(const FileHostRequest& request) {
  return request.master()->Paused || request.user()->ManuallyPaused;
}

// Tells the upload's running digest of the piece just written (or not).
void FollowPiece(RunningDigests& digests, const platform::ConfinedRoot& root,
                 const RunningDigests::Upload& upload, uint64_t index, bool written) {
  if (index != 0) {
    digests.PieceWritten(upload, index, written);
  } else if (written) {
    platform::Result<platform::ConfinedRoot> folder = root.OpenFolder(upload.folder);
    if (folder.ok()) digests.Start(upload, std::move(*folder));
  }
}

// Steps of a piece upload after the request was decoded; `fid` becomes the
// new id when the piece starts an upload.
void StorePiece(FileHostRequest& request, RunningDigests& digests, const std::string& folder,
                int64_t index, std::span<const uint8_t> piece, std::string* fid) {
  CUser* user = request.user();
  int32_t type = user->UserType;
  if (type != UT_Sync && type != UT_Archive) {
    request.Fail(kStatusNoUser);
    return;
  }
  if (index == 0) {
    if (OverStorageLimit(*user)) {
      request.Fail(kStatusStorageLimit);
      return;
    }
    if (IsPaused(request)) {
      request.Fail(kStatusRetryLater);
      return;
    }
  } else if (!request.CheckVersionId(*fid)) {
    return;
  }
  // The first piece makes the root when it is missing; a later one finds it.
  const platform::ConfinedRoot* root = request.Root(index == 0);
  if (root == nullptr) {
    request.Fail(kStatusFileSystemError, request.root_failure());
    return;
  }
  // Archive users' stored files change without a lock.
  StorageRootLock storage(type == UT_Sync ? root : nullptr);
  if (index == 0) {
    if (type == UT_Sync) {
      StartSyncStoredFile(*root, folder);
    } else if (FileHostStatus status = StartArchiveStoredFile(*root, folder);
               status != kStatusSuccess) {
      request.Fail(status);
      return;
    }
    *fid = CreateGuidString();
  }
  platform::Status written = WritePieceFile(*root, folder, *fid, index, piece);
  FollowPiece(digests, *root, {user, folder, *fid}, static_cast<uint64_t>(index), written.ok());
  if (!written.ok()) request.Fail(kStatusFileSystemError, std::move(written));
}

// What a finalize found and answers with.
struct FinalizeResult {
  std::string fid;
  PieceScan scan;
};

// The client section of the request, when its trailing block holds an XML
// text with a root element.
NvXml::CXmlNodePtr ClientSection(const TrailingText& block, size_t max_nodes, NvXml::CXmlDocument* document) {
  if (!block.present || !document->LoadXml(block.text, max_nodes)) return nullptr;
  NvXml::CXmlNodePtr root = document->GetRootElement();
  return root->HasNode() ? root : nullptr;
}

// The file-stored action of a sync version, read from the client section
// (absent fields are added to it as they are read).
SyncAction FileStoredAction(const NvXml::CXmlNodePtr& client, const std::string& source_name,
                            const std::string& fid) {
  SyncAction action;
  action.ActionType = SAT_FileStored;
  action.SourceName = source_name;
  action.FileId = fid;
  if (client) {
    action.SyncId = client->GetChild("syncid", 1)->GetString();
    action.CreateDate = static_cast<uint64_t>(client->GetChild("creationdate", 1)->GetInt64(0));
    action.ModifyDate = static_cast<uint64_t>(client->GetChild("modificationdate", 1)->GetInt64(0));
    action.Filesize = static_cast<uint64_t>(client->GetChild("fsize", 1)->GetInt64(0));
  }
  if (action.SyncId.empty()) action.SyncId = FormatUtcTimestamp();
  return action;
}

// Writes the version's metadata, with the client section when there is one.
platform::Status WriteMetadata(FileHostRequest& request, const platform::ConfinedRoot& root,
                               const std::string& folder, const std::string& fid,
                               const FinalizeResult& result, int64_t declared_size,
                               int64_t declared_count, const NvXml::CXmlNodePtr& client) {
  CUser* user = request.user();
  VersionMetadata values;
  values.total_pieces = declared_count;
  values.file_size = declared_size;
  values.creation_date = platform::CurrentFileTime();
  values.hash = result.scan.digest;
  {
    CAutoCsLock fields(&user->Lock);
    values.uid = user->Id;
    user->LastWriteAccess = DateFromStoredTime(values.creation_date);
  }
  user->StatsDirty = true;
  NvXml::CXmlDocument metadata;
  if (!BuildVersionMetadata(values, &metadata)) {
    return platform::Status::Failed("build version metadata",
                                    root.path() + VersionMetadataPath(folder, fid),
                                    "the document cannot be made");
  }
  if (client) metadata.GetRootElement()->AddChild("client")->AppendChild(*client);
  return SaveVersionMetadata(metadata, root, folder, fid);
}

// A client section too large for the metadata the host reads back is the
// request's fault; any other failure the storage's.
void FailMetadata(FileHostRequest& request, platform::Status written) {
  uint32_t status = written.code() == EFBIG ? kStatusBadRequest : kStatusFileSystemError;
  request.Fail(status, std::move(written));
}

void AddToCounters(CUser* user, uint64_t size) {
  user->StorageUsed += size;
  user->BandwidthUsed += size;
  user->StatsDirty = true;
}

// Removes the oldest version once the index lists more than two; never the
// files of a version the index still lists.
void PruneOldestVersion(const platform::ConfinedRoot& root, const std::string& folder) {
  std::string oldest;
  if (CountVersions(root, folder) <= 2 || !PopOldestVersion(root, folder, &oldest)) return;
  if (!IndexListsVersion(root, folder, oldest)) DeleteVersionFiles(root, folder, oldest, true);
}

struct FinalizeRequest {
  std::string folder;
  std::string source_name;  // the client path without its leading "\"
  int64_t declared_size = 0;
  int64_t declared_count = 0;
  int64_t cancel = 0;
  bool zero_length = false;
  TrailingText block;
  size_t max_xml_nodes = 0;

  // A negative size or count matches no scan.
  DeclaredPieces Declared() const {
    return {static_cast<uint64_t>(declared_size), static_cast<uint64_t>(declared_count)};
  }
};

bool AcceptScan(FileHostRequest& request, bool found, const FinalizeRequest& in,
                const FinalizeResult& result) {
  ScanCheck check = CheckScannedPieces(found, result.scan, in.folder, result.fid, in.declared_size,
                                       in.declared_count);
  return check.status == kStatusSuccess || request.Fail(check.status, std::move(check.cause));
}

// A client's retry of a finalize that was carried out stores nothing again.
// A host killed between the index and the queue, or a queue that could not
// be written, left the version unannounced, so the group hears of it unless
// a queue still holds it.
platform::Status AnnounceRetriedVersion(CUser* user, const FinalizeRequest& in,
                                        const std::string& fid) {
  if (GroupQueueHoldsFile(user, fid)) return platform::Status::Ok();
  NvXml::CXmlDocument client_document;
  SyncAction action = FileStoredAction(ClientSection(in.block, in.max_xml_nodes, &client_document), in.source_name, fid);
  return QueueSyncActionForGroup(user, &action).status();
}

void FinalizeSync(FileHostRequest& request, RunningDigests& digests, const FinalizeRequest& in,
                  FinalizeResult* result) {
  CUser* user = request.user();
  const std::string& folder = in.folder;
  // Only a file of no bytes is stored without pieces, in a root made for it.
  const platform::ConfinedRoot* root = request.Root(in.zero_length && in.cancel == 0);
  if (root == nullptr) {
    if (in.cancel == 0) request.Fail(kStatusFileSystemError, request.root_failure());
    return;
  }
  StorageRootLock storage(root);
  if (in.cancel != 0) {
    digests.Drop(result->fid);
    // Only the unfinished pieces of this upload go; finalized versions stay.
    if (!IndexListsVersion(*root, folder, result->fid)) {
      DeleteVersionFiles(*root, folder, result->fid, false);
    }
    return;
  }
  if (in.zero_length) {
    StartSyncStoredFile(*root, folder);
    result->fid = CreateGuidString();
    result->scan.digest = kEmptyFileHash;
  } else {
    std::optional<HashedPieces> hashed = digests.Take({user, folder, result->fid});
    DeclaredPieces declared = in.Declared();
    bool found = ScanPieceSet(*root, folder, result->fid, PieceDigest::kComputeAndSync,
                              &result->scan, hashed ? &*hashed : nullptr, &declared);
    if (!AcceptScan(request, found, in, *result)) return;
    if (IndexListsVersion(*root, folder, result->fid)) {
      // Its folders too may have failed to be made durable.
      platform::Status finished = SyncFoldersUpToRoot(*root, folder);
      if (finished.ok()) finished = AnnounceRetriedVersion(user, in, result->fid);
      // The action it found queued may not be durable yet.
      if (finished.ok()) finished = request.master()->SyncActionsDatabase.SyncCommits();
      if (!finished.ok()) request.Fail(kStatusFileSystemError, std::move(finished));
      return;
    }
  }
  NvXml::CXmlDocument client_document;
  NvXml::CXmlNodePtr client = ClientSection(in.block, in.max_xml_nodes, &client_document);
  SyncAction action = FileStoredAction(client, in.source_name, result->fid);
  if (platform::Status written = WriteMetadata(request, *root, folder, result->fid, *result,
                                               in.declared_size, in.declared_count, client);
      !written.ok()) {
    FailMetadata(request, std::move(written));
    return;
  }
  if (platform::Status listed = AppendVersionToIndex(*root, folder, result->fid); !listed.ok()) {
    // No index lists it: a metadata file that stays is never served.
    (void)root->RemoveFile(VersionMetadataPath(folder, result->fid));
    request.Fail(kStatusFileSystemError, std::move(listed));
    return;
  }
  // The version stays stored either way; a 300 makes the client retry, and
  // the retry makes durable and queues what this one could not. The group
  // hears only of a version made durable.
  platform::Status finished = SyncFoldersUpToRoot(*root, folder);
  if (finished.ok()) finished = QueueSyncActionForGroup(user, &action).status();
  if (finished.ok()) finished = request.master()->SyncActionsDatabase.SyncCommits();
  AddToCounters(user, result->scan.total_size);
  PruneOldestVersion(*root, folder);
  if (!finished.ok()) request.Fail(kStatusFileSystemError, std::move(finished));
}

void FinalizeArchive(FileHostRequest& request, RunningDigests& digests, const FinalizeRequest& in,
                     FinalizeResult* result) {
  const std::string& folder = in.folder;
  const platform::ConfinedRoot* root = request.Root(in.zero_length && in.cancel == 0);
  if (root == nullptr) {
    request.Fail(kStatusFileSystemError, request.root_failure());
    return;
  }
  if (in.cancel != 0) {
    digests.Drop(result->fid);
    std::string finalized;
    if (FindVersionId(*root, folder, &finalized)) {
      request.Fail(kStatusNotSupported);
    } else if (platform::Status removed = root->DeleteTree(folder, false); !removed.ok()) {
      request.Fail(kStatusFileSystemError, std::move(removed));
    }
    return;
  }
  if (in.zero_length && !root->IsFolder(folder)) {
    // A folder that could not be made shows when the metadata is written.
    (void)root->CreateFolders(folder);
    (void)CreateStoredFileMarker(*root, folder);
    result->fid = CreateGuidString();
    result->scan.digest = kEmptyFileHash;
  } else {
    std::optional<HashedPieces> hashed = digests.Take({request.user(), folder, result->fid});
    DeclaredPieces declared = in.Declared();
    bool found = ScanPieceFolder(*root, folder, PieceDigest::kComputeAndSync, &result->scan,
                                 hashed ? &*hashed : nullptr, &declared);
    if (!AcceptScan(request, found, in, *result)) return;
  }
  NvXml::CXmlDocument client_document;
  NvXml::CXmlNodePtr client = ClientSection(in.block, in.max_xml_nodes, &client_document);
  if (platform::Status written = WriteMetadata(request, *root, folder, result->fid, *result,
                                               in.declared_size, in.declared_count, client);
      !written.ok()) {
    FailMetadata(request, std::move(written));
    return;
  }
  // The retry writes the version again and counts it then.
  if (platform::Status synced = SyncFoldersUpToRoot(*root, folder); !synced.ok()) {
    request.Fail(kStatusFileSystemError, std::move(synced));
    return;
  }
  AddToCounters(request.user(), result->scan.total_size);
}

}  // namespace

HRESULT CFileHost::UploadPiece(const std::string& UserId, int32_t PayloadVersion,
                               std::span<const uint8_t> Payload, ByteArray* Response) {
  FileHostRequest request(master_, "UploadPiece", UserId, PayloadVersion, Payload);
  int64_t received = 0;
  bool begun = request.Begin(PauseTest::kCancelled);
  // Read once the request is decoded, so that its refusals echo it too.
  std::string fid = request.Text("fid");
  if (begun) {
    int64_t index = request.Int64("index");
    std::optional<std::string> folder = StoredFileFolder(request, request.Text("file"));
    std::optional<std::span<const uint8_t>> piece = TrailingBytes(request.payload());
    // A larger piece could never be read back.
    if (folder && (!piece || piece->size() > kMaxPieceBytes)) request.Fail(kStatusBadRequest);
    if (folder && piece && request.status() == kStatusSuccess) {
      received = static_cast<int64_t>(piece->size());
      // A piece stored must fit in the answer that downloads it.
      if (piece->size() > LargestPieceBytes(request.master()->MaxAnswerBytes)) {
        request.Fail(kStatusBadRequest);
      } else {
        StorePiece(request, upload_digests_, *folder, index, *piece, &fid);
      }
    }
  }
  std::string answer = AnswerText(request.status())
                           .AddNumber("br", received)
                           .AddText("fid", fid)
                           .AddText("deviceid", request.device_id())
                           .Finish();
  request.Finish(answer, Response);
  return S_OK;
}

HRESULT CFileHost::UploadFinalize(const std::string& UserId, int32_t PayloadVersion,
                                  std::span<const uint8_t> Payload, ByteArray* Response) {
  FileHostRequest request(master_, "UploadFinalize", UserId, PayloadVersion, Payload);
  FinalizeResult result;
  FinalizeRequest in;
  bool begun = request.Begin(PauseTest::kNone);
  result.fid = request.Text("fid");  // echoed by refusals after decoding too
  if (begun) {
    in.declared_size = request.Int64("fsize");
    in.declared_count = request.Int64("totalpieces");
    in.cancel = request.Int64("cancel");
    in.zero_length = in.declared_size == 0 && in.declared_count == 0 && result.fid.empty();
    std::string client_path = request.Text("file");
    in.source_name = ActionPath(client_path);
    std::optional<std::string> folder = StoredFileFolder(request, client_path);
    std::optional<TrailingText> block;
    if (folder) {
      in.folder = *folder;
      block = request.DecodeTrailingXml();
      if (!block) request.Fail(kStatusBadRequest);
      in.max_xml_nodes = request.master()->MaxRequestXmlNodes;
    }
    // The fid names files unless the upload is of zero length or a cancel
    // that does not use it.
    bool fid_used = !result.fid.empty() || !(in.zero_length || in.cancel != 0);
    if (block && (!fid_used || request.CheckVersionId(result.fid))) {
      in.block = std::move(*block);
      int32_t type = request.user()->UserType;
      if (type == UT_Sync) {
        FinalizeSync(request, upload_digests_, in, &result);
      } else if (type == UT_Archive) {
        FinalizeArchive(request, upload_digests_, in, &result);
      } else {
        request.Fail(kStatusNotSupported);
      }
    }
  }
  std::string answer = AnswerText(request.status())
                           .AddNumber("fs", static_cast<int64_t>(result.scan.total_size))
                           .AddNumber("totalpieces", static_cast<int64_t>(result.scan.count))
                           .AddText("hash", result.scan.digest)
                           .AddText("fid", result.fid)
                           .AddText("deviceid", request.device_id())
                           .Finish();
  request.Finish(answer, Response, ENID_FileUploaded, in.cancel);
  return S_OK;
}
