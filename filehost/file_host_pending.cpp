// CFileHost requests that the work in progress fills in; until then each is
// answered, after the common steps, as a request the host does not support.
#include "filehost/answer_text.h"
#include "filehost/file_host.h"
#include "filehost/file_host_request.h"

namespace {

HRESULT AnswerNotSupported(const char* name, const std::string& user_id, int32_t version,
                           const std::vector<uint8_t>& payload, std::vector<uint8_t>* response) {
  FileHostRequest request(name, user_id, version, payload);
  if (request.Begin(PauseTest::kNone)) request.Fail(kStatusNotSupported);
  request.Finish(AnswerText(request.status()).Finish(), response);
  return S_OK;
}

}  // namespace

#define ZAV_NOT_SUPPORTED_YET(Name)                                                         \
  HRESULT CFileHost::Name(const std::string& UserId, int32_t PayloadVersion,                \
                          const std::vector<uint8_t>& Payload, std::vector<uint8_t>* Response) { \
    return AnswerNotSupported(#Name, UserId, PayloadVersion, Payload, Response);             \
  }

ZAV_NOT_SUPPORTED_YET(DeleteFile)
ZAV_NOT_SUPPORTED_YET(DeleteFolder)
ZAV_NOT_SUPPORTED_YET(RenameFile)
ZAV_NOT_SUPPORTED_YET(RenameFolder)
ZAV_NOT_SUPPORTED_YET(GetFileInfo)
ZAV_NOT_SUPPORTED_YET(GetFolderInfo)
ZAV_NOT_SUPPORTED_YET(SyncDatabase)
