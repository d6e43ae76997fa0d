// CFileHost: DownloadInitialize and DownloadPiece.
#include "common/base_log.h"
#include "common/file_log.h"
#include "filehost/answer_text.h"
#include "filehost/file_host.h"
#include "filehost/file_host_request.h"
#include "filehost/payload_frame.h"
#include "filehost/piece_answer.h"
#include "filehost/storage_root_lock.h"
#include "filehost/stored_file_layout.h"
#include "filehost/version_metadata.h"
#include "platform/object_model/call_context.h"

namespace {

// What DownloadInitialize answers about the version.
struct VersionInfo {
  std::string fid;
  int64_t total_pieces = 0;
  std::string hash;
  std::string client;  // inner XML of the client's own section
};

platform::Status ReadVersionMetadata(const platform::ConfinedRoot& root, const std::string& folder,
                                     const std::string& client_name, VersionInfo* info) {
  NvXml::CXmlDocument metadata;
  if (platform::Status loaded = LoadVersionMetadata(root, folder, info->fid, &metadata);
      !loaded.ok()) {
    return loaded;
  }
  NvXml::CXmlNodePtr values = metadata.GetRootElement();
  info->total_pieces = values->GetChild("totalpieces", 0)->GetInt64(0);
  info->hash = values->GetChild("hash", 0)->GetString();
  info->client = values->GetChild("client", 0)->GetChild(client_name, 0)->GetInnerXml();
  return platform::Status::Ok();
}

// A sync user names the version in the request's trailing XML block.
void FindSyncVersion(FileHostRequest& request, const platform::ConfinedRoot* root,
                     const std::string& folder, const std::string& client_name,
                     VersionInfo* info) {
  StorageRootLock storage(root);
  std::optional<TrailingText> block = request.DecodeTrailingXml();
  if (!block) {
    request.Fail(kStatusBadRequest);
    return;
  }
  NvXml::CXmlDocument named;
  if (!block->present || !request.ParseXml(block->text, &named)) {
    request.Fail(kStatusNotFound);
    return;
  }
  info->fid = named.GetRootElement()->GetChild("fid", 0)->GetString();
  if (info->fid.empty()) {
    request.Fail(kStatusNotFound);
    return;
  }
  if (request.CheckVersionId(info->fid) &&
      (root == nullptr || !ReadVersionMetadata(*root, folder, client_name, info).ok())) {
    request.Fail(kStatusNotFound);
  }
}

// An archive user's file has one version, found by its metadata file.
void FindArchiveVersion(FileHostRequest& request, const platform::ConfinedRoot* root,
                        const std::string& folder, const std::string& client_name,
                        VersionInfo* info) {
  if (root == nullptr || !FindVersionId(*root, folder, &info->fid)) {
    request.Fail(kStatusNotFound);
  } else if (platform::Status read = ReadVersionMetadata(*root, folder, client_name, info);
             !read.ok()) {
    request.Fail(kStatusFileSystemError, std::move(read));
  }
}

// The piece's file and its size, unless it is missing, no regular file,
// larger than any piece the host stores, or has a second name where the
// kernel lets anyone link any file: it could be any file then. Answered as
// missing either way; what is not plain absence is noted for the log.
std::optional<platform::File> OpenPiece(FileHostRequest& request, const platform::ConfinedRoot* root,
                                        const std::string& folder, const std::string& fid,
                                        int64_t index, uint64_t* size) {
  if (root == nullptr) return std::nullopt;
  platform::Result<platform::File> file =
      root->OpenForReading(folder + PieceFileName(fid, static_cast<uint64_t>(index)),
                           platform::HardLinks::kSole, kMaxPieceBytes, size);
  if (!file.ok()) {
    if (!platform::IsAbsent(file.status())) request.NoteCause(file.status());
    return std::nullopt;
  }
  return std::move(file).value();
}

}  // namespace

HRESULT CFileHost::DownloadInitialize(const std::string& UserId, int32_t PayloadVersion,
                                      std::span<const uint8_t> Payload, ByteArray* Response) {
  FileHostRequest request(master_, "DownloadInitialize", UserId, PayloadVersion, Payload);
  VersionInfo info;
  if (request.Begin(PauseTest::kPaused)) {
    std::string client_name = request.Text("clientname");
    std::optional<std::string> folder = request.PathBelowRoot(request.Text("file"), true);
    if (folder) {
      int32_t type = request.user()->UserType;
      if (type == UT_Sync) {
        FindSyncVersion(request, request.Root(false), *folder, client_name, &info);
      } else if (type == UT_Archive) {
        FindArchiveVersion(request, request.Root(false), *folder, client_name, &info);
      } else {
        request.Fail(kStatusNotSupported);
      }
    }
  }
  std::string answer = AnswerText(request.status())
                           .AddText("fid", info.fid)
                           .AddNumber("totalpieces", info.total_pieces)
                           .AddText("hash", info.hash)
                           .AddText("deviceid", request.device_id())
                           .AddText("client", "\r\n  " + info.client + "\r\n  ")
                           .Finish();
  request.Finish(answer, Response, ENID_FileDownloaded);
  return S_OK;
}

HRESULT CFileHost::DownloadPiece(const std::string& UserId, int32_t PayloadVersion,
                                 std::span<const uint8_t> Payload, ByteArray* Response) {
  FileHostRequest request(master_, "DownloadPiece", UserId, PayloadVersion, Payload);
  std::optional<std::string> folder;
  bool begun = request.Begin(PauseTest::kCancelled);
  // Read once the request is decoded, so that its refusals echo them too.
  std::string fid = request.Text("fid");
  int64_t index = request.Int64("index");
  if (begun) {
    folder = request.PathBelowRoot(request.Text("file"), true);
    if (folder && !request.CheckVersionId(fid)) folder.reset();
  }
  std::string answer = PieceAnswerText(request.status(), fid, index, request.device_id());
  if (!folder) {
    request.Finish(answer, Response);
    return S_OK;
  }
  uint64_t size = 0;
  std::optional<platform::File> file =
      OpenPiece(request, request.Root(false), *folder, fid, index, &size);
  // Stored before the bus's limit was lowered: answered as a piece that
  // cannot be read rather than with more than a message carries.
  uint64_t most = request.master()->MaxAnswerBytes;
  if (file && AnswerFrameBytes(answer, size) > most) {
    LogPrintf(LOG_ERROR, "CFileHost::DownloadPiece - a piece of %llu bytes does not fit in an answer of at most %llu",
              static_cast<unsigned long long>(size), static_cast<unsigned long long>(most));
    file.reset();
  }
  // Its answer is counted at its real size before the piece is read; when it
  // does not fit now, the call is run again once it does.
  if (file && !platform::ReserveAnswerBytes(AnswerFrameBytes(answer, size))) return S_OK;
  PieceResponse piece = EncodePieceResponse(answer, kStatusSuccess, request.AnswerKey(),
                                            file ? &*file : nullptr, size);
  if (!piece.read_failure.ok()) request.NoteCause(std::move(piece.read_failure));
  CUser* user = request.user();
  user->BandwidthUsed += piece.bytes_read;
  // Bandwidth is part of the statistics the worker saves at its exit.
  if (piece.bytes_read != 0) user->StatsDirty = true;
  request.FinishEncoded(std::move(piece.frame), Response);
  return S_OK;
}
