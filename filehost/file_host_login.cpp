// CFileHost: Login, which opens a session (activating a new account on the
// way), and Logout, which closes it.
#include "common/auto_cs_lock.h"
#include "common/guid_string.h"
#include "filehost/answer_text.h"
#include "filehost/file_host.h"
#include "filehost/file_host_request.h"
#include "filehost/login_payload.h"
#include "filehost/payload_frame.h"
#include "filehost/running_digests.h"
#include "platform/text.h"

namespace {

constexpr int64_t kFileTimeTicksPerSecond = 10'000'000;

// A 500 answer asks the client to come back in an hour (whole seconds, UTC).
int64_t RetryTime() {
  return (platform::CurrentFileTime() / kFileTimeTicksPerSecond + 3600) * kFileTimeTicksPerSecond;
}

// The chaining block of the user's Login: from its access id while the
// account is not activated, else its password, else its id. Nullopt when the
// texts have no ANSI form.
std::optional<LoginBlock> UserChainingBlock(CUser* user) {
  CAutoCsLock fields(&user->Lock);
  std::optional<std::string> access_id = platform::Utf8ToAnsi(user->AccessId);
  std::optional<std::string> password = platform::Utf8ToAnsi(user->FriendlyPass);
  std::optional<std::string> id = platform::Utf8ToAnsi(user->Id);
  if (!access_id || !password || !id) return std::nullopt;
  return LoginChainingBlock(*access_id, *password, *id);
}

// What a Login answer carries besides its status.
struct LoginAnswer {
  std::string session_id;
  std::string device_id;
  int32_t flags = 0;
};

bool RunLogin(FileHostRequest& request, const std::string& ip_address, LoginAnswer* answer) {
  CZAVMaster* master = request.master();
  if (!request.CheckVersion()) return false;
  if (master != nullptr && master->Paused) return request.Fail(kStatusRetryLater);
  if (!request.FindRequestUser()) return false;
  CUser* user = request.user();
  if (user->ManuallyPaused) return request.Fail(kStatusRetryLater);

  std::optional<LoginBlock> chain = UserChainingBlock(user);
  std::optional<std::string> text;
  // The whole array is the enciphered text: past the bound it is not deciphered.
  if (chain && request.payload().size() <= master->MaxRequestTextBytes) {
    text = DecipherLoginPayload(request.payload(), master->HostKey(), *chain);
  }
  NvXml::CXmlDocument document;
  if (!text || !request.ParseXml(*text, &document)) return request.Fail(kStatusBadLoginRequest);
  NvXml::CXmlNodePtr root = document.GetRootElement();
  std::string name = root->GetChild("user", 0)->GetString();
  std::string password = root->GetChild("pass", 0)->GetString();
  std::string access_id = root->GetChild("aid", 0)->GetString();
  std::string device_id = root->GetChild("deviceid", 0)->GetString();
  if (device_id.size() > kMaxDeviceIdBytes) return request.Fail(kStatusBadLoginRequest);
  answer->device_id = std::move(device_id);
  answer->flags = root->GetChild("flags", 0)->GetInt(0);

  // Activation, the password check and the session are one step under the
  // field lock, so the three session fields always agree.
  CAutoCsLock fields(&user->Lock);
  if (name != user->FriendlyName) return request.Fail(kStatusWrongUserName);
  if (!user->AccessId.empty() && access_id == user->AccessId) {
    std::string old_access_id = std::move(user->AccessId);
    std::string old_password = std::move(user->FriendlyPass);
    user->AccessId.clear();
    user->FriendlyPass = password;
    // The row keeps the new password even when this login fails below; a
    // password the row does not hold would be gone at the next start.
    if (platform::Status stored = master->UpdateUserRecord(user); !stored.ok()) {
      user->AccessId = std::move(old_access_id);
      user->FriendlyPass = std::move(old_password);
      return request.Fail(kStatusRetryLater, std::move(stored));
    }
  }
  if (!user->AccessId.empty() || user->FriendlyPass.empty() || password != user->FriendlyPass) {
    return request.Fail(kStatusLoginRefused);
  }
  if (!user->SessionId.empty()) {
    if (user->SessionIPAddress != ip_address) return request.Fail(kStatusSessionElsewhere);
    answer->session_id = user->SessionId;
    return true;
  }
  std::string session_id = CreateGuidString();
  std::optional<std::string> key = platform::Utf8ToAnsi(session_id);
  // No session may be open under an empty id: the client tries again later.
  if (session_id.empty() || !key) return request.Fail(kStatusRetryLater);
  user->SessionId = answer->session_id = session_id;
  user->SessionKey = *key;
  user->SessionIPAddress = ip_address;
  user->AccessDate = LocalDateNow();
  return true;
}

bool RunLogout(FileHostRequest& request, RunningDigests& digests, const std::string& ip_address) {
  if (!request.CheckVersion() || !request.FindRequestUser()) return false;
  CUser* user = request.user();
  {
    CAutoCsLock fields(&user->Lock);
    if (user->SessionKey.empty() || user->SessionId.empty()) {
      return request.Fail(kStatusBadRequest);
    }
  }
  request.TouchAccessDate();
  if (!request.Decode() || !request.CheckUserName()) return false;
  std::string sid = request.Text("sid");
  // Either the session id or the session's address suffices.
  CAutoCsLock fields(&user->Lock);
  if (sid != user->SessionId && user->SessionIPAddress != ip_address) {
    return request.Fail(kStatusBadRequest);
  }
  user->SessionId.clear();
  user->SessionIPAddress.clear();
  user->SessionKey.clear();
  user->StorageRoot.Release();
  digests.DropOwner(user);
  return true;
}

}  // namespace

HRESULT CFileHost::Login(const std::string& IPAddress, const std::string&,
                         const std::string& UserId, int32_t PayloadVersion,
                         std::span<const uint8_t> Payload, ByteArray* Response) {
  FileHostRequest request(master_, "Login", UserId, PayloadVersion, Payload);
  LoginAnswer values;
  if (!RunLogin(request, IPAddress, &values)) values.session_id.clear();
  int64_t retry = request.status() == kStatusRetryLater ? RetryTime() : 0;
  std::string answer = AnswerText(request.status())
                           .AddNumber("retry", retry)
                           .AddText("sessionid", values.session_id)
                           .AddText("deviceid", values.device_id)
                           .AddNumber("maxfilesize", -1)
                           .AddNumber("accessflags", values.flags)
                           .Finish();
  // Every Login answer goes out with the host key.
  CZAVMaster* master = request.master();
  std::string host_key = master != nullptr ? master->HostKey() : std::string();
  request.FinishEncoded(EncodeResponse(answer, request.status(), host_key), Response,
                        ENID_UserLogin);
  return S_OK;
}

HRESULT CFileHost::Logout(const std::string& IPAddress, const std::string&,
                          const std::string& UserId, int32_t PayloadVersion,
                          std::span<const uint8_t> Payload, ByteArray* Response) {
  FileHostRequest request(master_, "Logout", UserId, PayloadVersion, Payload);
  RunLogout(request, upload_digests_, IPAddress);
  std::string answer =
      AnswerText(request.status()).AddText("deviceid", request.device_id()).Finish();
  request.Finish(answer, Response, ENID_UserLogout);
  return S_OK;
}
