// CFileHost: DownloadInitialize and DownloadPiece.
#include "common/auto_cs_lock.h"
#include "filehost/answer_text.h"
#include "filehost/file_host.h"
#include "filehost/file_host_request.h"
#include "filehost/payload_frame.h"
#include "filehost/stored_file_layout.h"

namespace {

// What DownloadInitialize answers about the version.
struct VersionInfo {
  std::string fid;
  int64_t total_pieces = 0;
  std::string hash;
  std::string client;  // inner XML of the client's own section
};

bool ReadVersionMetadata(const std::string& folder, const std::string& client_name,
                         VersionInfo* info) {
  NvXml::CXmlDocument metadata;
  if (!metadata.LoadUnicodeFile(VersionMetadataPath(folder, info->fid))) return false;
  NvXml::CXmlNodePtr root = metadata.GetRootElement();
  info->total_pieces = root->GetChild("totalpieces", 0)->GetInt64(0);
  info->hash = root->GetChild("hash", 0)->GetString();
  info->client = root->GetChild("client", 0)->GetChild(client_name, 0)->GetInnerXml();
  return true;
}

// A sync user names the version in the request's trailing XML block.
void FindSyncVersion(FileHostRequest& request, const std::string& folder,
                     const std::string& client_name, VersionInfo* info) {
  CAutoCsLock storage(&request.user()->StorageLock);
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
  if (request.CheckVersionId(info->fid) && !ReadVersionMetadata(folder, client_name, info)) {
    request.Fail(kStatusNotFound);
  }
}

// An archive user's file has one version, found by its metadata file.
void FindArchiveVersion(FileHostRequest& request, const std::string& folder,
                        const std::string& client_name, VersionInfo* info) {
  if (!FindVersionId(folder, &info->fid)) {
    request.Fail(kStatusNotFound);
  } else if (!ReadVersionMetadata(folder, client_name, info)) {
    request.Fail(
        kStatusFileSystemError,
        platform::Status::Failed("read version metadata", VersionMetadataPath(folder, info->fid),
                                 "the file cannot be loaded"));
  }
}

}  // namespace

HRESULT CFileHost::DownloadInitialize(const std::string& UserId, int32_t PayloadVersion,
                                      std::span<const uint8_t> Payload,
                                      std::vector<uint8_t>* Response) {
  FileHostRequest request("DownloadInitialize", UserId, PayloadVersion, Payload);
  VersionInfo info;
  if (request.Begin(PauseTest::kPaused)) {
    std::string client_name = request.Text("clientname");
    std::optional<std::string> folder = request.HostPath(request.Text("file"), true);
    if (folder) {
      int32_t type = request.user()->UserType;
      if (type == UT_Sync) {
        FindSyncVersion(request, *folder, client_name, &info);
      } else if (type == UT_Archive) {
        FindArchiveVersion(request, *folder, client_name, &info);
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
                                 std::span<const uint8_t> Payload,
                                 std::vector<uint8_t>* Response) {
  FileHostRequest request("DownloadPiece", UserId, PayloadVersion, Payload);
  std::optional<std::string> folder;
  bool begun = request.Begin(PauseTest::kCancelled);
  // Read once the request is decoded, so that its refusals echo them too.
  std::string fid = request.Text("fid");
  int64_t index = request.Int64("index");
  if (begun) {
    folder = request.HostPath(request.Text("file"), true);
    if (folder && !request.CheckVersionId(fid)) folder.reset();
  }
  std::string answer = AnswerText(request.status())
                           .AddText("fid", fid)
                           .AddNumber("index", index)
                           .AddText("deviceid", request.device_id())
                           .Finish();
  if (!folder) {
    request.Finish(answer, Response);
    return S_OK;
  }
  PieceResponse piece =
      EncodePieceResponse(answer, kStatusSuccess, request.AnswerKey(),
                          *folder + PieceFileName(fid, static_cast<uint64_t>(index)));
  CUser* user = request.user();
  user->BandwidthUsed += piece.bytes_read;
  // Bandwidth is part of the statistics the worker saves at its exit.
  if (piece.bytes_read != 0) user->StatsDirty = true;
  request.FinishEncoded(std::move(piece.frame), Response);
  return S_OK;
}
