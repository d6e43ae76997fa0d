// The steps every file-host request handler shares.
#include "filehost/file_host_request.h"

#include "common/auto_cs_lock.h"
#include "common/base_log.h"
#include "common/file_log.h"
#include "filehost/client_path.h"
#include "filehost/payload_frame.h"
#include "filehost/storage_root.h"
#include "host/stored_date.h"

// Carries a request from its entry log line to its encoded answer. Begin chains the checks and
// stops at the first that fails, which has left its code in the request's status. The order
// matters: the user must be found before its flags and key are read, and the XML root must be set
// before an element can be read. Session key, root names and id are copied out under the user's
// Lock, so decoding and file work run without it. Finish closes the request whichever step failed.
platform::ComPtr<CUser> FindUser(CZAVMaster* master, const std::string& user_id) {
  if (user_id.empty()) return nullptr;
  CAutoCsLock hold(&master->UsersLock);
  return master->Users.FindById(user_id, UserList::Order::kNewestFirst);
}

platform::OleDate LocalDateNow() { return LocalDateFromStoredUtc(platform::CurrentFileTime()); }

FileHostRequest::FileHostRequest(CZAVMaster* master, const char* name, const std::string& user_id,
                                 int32_t version, std::span<const uint8_t> payload)
    : name_(name), user_id_(user_id), version_(version), payload_(payload), master_(master) {
  LogPrintf(LOG_INFO, "+CFileHost::%s - Version=%d, User=%s", name_, version_, user_id_.c_str());
}

bool FileHostRequest::Begin(PauseTest pause_test) {
  // A paused request leaves AccessDate as it was, while one that fails to decode has already moved
  // it.
  if (!CheckVersion() || !FindRequestUser() || !PassesPauseTest(pause_test)) return false;
  TouchAccessDate();
  return Decode() && CheckUserName() && CheckSessionId();
}

bool FileHostRequest::CheckVersion() {
  // Fail returns false, so the expression both sets the status and gives the result: version 2
  // yields 105 and false.
  return version_ == 1 || Fail(kStatusBadVersion);
}

bool FileHostRequest::FindRequestUser() {
  user_ = FindUser(master_, user_id_);
  return user_ || Fail(kStatusNoUser);
}

bool FileHostRequest::PassesPauseTest(PauseTest pause_test) {
  bool retry = false;
  if (pause_test == PauseTest::kPaused) retry = master_->Paused || user_->ManuallyPaused;
  if (pause_test == PauseTest::kCancelled) {
    retry = master_->CancelRequested || user_->CancelRequested;
  }
  // With kNone neither flag pair is read, so the step passes.
  return !retry || Fail(kStatusRetryLater);
}

void FileHostRequest::TouchAccessDate() {
  platform::OleDate now = LocalDateNow();
  CAutoCsLock fields(&user_->Lock);
  user_->AccessDate = now;
}

bool FileHostRequest::Decode() {
  {
    CAutoCsLock fields(&user_->Lock);
    decode_key_ = user_->SessionKey;
  }
  // A text past the bound is refused before it is decoded or parsed.
  std::optional<FrameHeader> header = ReadFrameHeader(payload_);
  // A frame without a readable header skips this test and is left to DecodePayload. A text exactly
  // as long as the bound passes.
  if (header && header->text_length > master_->MaxRequestTextBytes) return Fail(kStatusBadRequest);
  std::optional<std::string> text = DecodePayload(payload_, decode_key_);
  if (!text || !ParseXml(*text, &document_)) return Fail(kStatusBadRequest);
  // Text returns an empty string until this is set, so the device id can only be read after it.
  root_ = document_.GetRootElement();
  std::string device_id = Text("deviceid");
  if (device_id.size() > kMaxDeviceIdBytes) return Fail(kStatusBadRequest);
  // Stored only once its length has passed, so a refused id never reaches device_id().
  device_id_ = std::move(device_id);
  return true;
}

bool FileHostRequest::CheckUserName() {
  std::string name = Text("user");
  CAutoCsLock fields(&user_->Lock);
  return name == user_->FriendlyName || Fail(kStatusWrongUserName);
}

bool FileHostRequest::CheckSessionId() {
  std::string sid = Text("sid");
  CAutoCsLock fields(&user_->Lock);
  // A wrong sid gives the same 107 as a bad frame, so the status alone does not tell them apart.
  return sid == user_->SessionId || Fail(kStatusBadRequest);
}

std::optional<TrailingText> FileHostRequest::DecodeTrailingXml() const {
  std::optional<std::span<const uint8_t>> block = TrailingBytes(payload_);
  // No status is set here or below; the caller has to answer the failure itself.
  if (block && block->size() > master_->MaxRequestTextBytes + kTrailingGapSize) return std::nullopt;
  // The client scrambled both with one key, whatever became of its session
  // since the text was decoded.
  return DecodeTrailingBlock(payload_, decode_key_);
}

bool FileHostRequest::ParseXml(std::string_view text, NvXml::CXmlDocument* document) const {
  return document->LoadXml(text, master_->MaxRequestXmlNodes);
}

bool FileHostRequest::ReadRootNames() {
  // Later calls reuse the first names, so paths and root agree within a request even if the user's
  // fields change meanwhile.
  if (root_names_) return true;
  std::string folder, leaf;
  {
    CAutoCsLock fields(&user_->Lock);
    folder = user_->StorageFolder;
    // Sync users of one group share a tree, while any other user gets one under its own id.
    leaf = user_->UserType == UT_Sync ? user_->SyncGroupId : user_->Id;
  }
  // A sync user without a group would reach a folder other users share.
  if (!IsStorageRootName(folder, leaf)) return Fail(kStatusBadRequest);
  root_names_.emplace(std::move(folder), std::move(leaf));
  return true;
}

std::optional<std::string> FileHostRequest::PathBelowRoot(std::string_view client_path,
                                                          bool as_folder) {
  if (!ReadRootNames()) return std::nullopt;
  std::optional<std::string> path =
      ClientPathBelowRoot(client_path, as_folder, master_->MaxPathDepth);
  if (!path) Fail(kStatusBadRequest);
  return path;
}

const platform::ConfinedRoot* FileHostRequest::Root(bool create) {
  // Once a root is open, `create` no longer matters. A failure is not kept, so Root(true) can
  // still succeed after Root(false) gave null.
  if (storage_root_) return storage_root_.get();
  if (!ReadRootNames()) return nullptr;
  platform::Result<std::shared_ptr<const platform::ConfinedRoot>> root = OpenKeptStorageRoot(
      &user_->StorageRoot, root_names_->first, root_names_->second, create);
  if (!root.ok()) {
    // The handler picks the status: RenameFile answers 108 for a missing root, RenameFolder 300
    // with this cause.
    root_failure_ = root.status();
    return nullptr;
  }
  // Sharing ownership keeps the returned raw pointer valid as long as the request lives.
  storage_root_ = std::move(root).value();
  return storage_root_.get();
}

bool FileHostRequest::CheckVersionId(std::string_view version_id) {
  return IsPlainPathComponent(version_id) || Fail(kStatusBadRequest);
}

std::string FileHostRequest::Text(std::string_view name) const {
  return root_ ? root_->GetChild(name, 0)->GetString() : std::string();
}

int32_t FileHostRequest::Int(std::string_view name) const {
  return root_ ? root_->GetChild(name, 0)->GetInt(0) : 0;
}

int64_t FileHostRequest::Int64(std::string_view name) const {
  return root_ ? root_->GetChild(name, 0)->GetInt64(0) : 0;
}

std::string FileHostRequest::AnswerKey() const {
  if (user_) {
    CAutoCsLock fields(&user_->Lock);
    // Reads the key as it is now, not the one the text was decoded with: after a logout in
    // mid-request the host key is used.
    if (!user_->SessionKey.empty()) return user_->SessionKey;
  }
  // Before the host is up there is no host key: the answer goes out clear.
  return master_->HostKey();
}

void FileHostRequest::Finish(const std::string& answer, ByteArray* response, int32_t event_id,
                             int64_t event_int2) {
  // The status is encoded as it stands at this call, so a handler must call Fail before Finish.
  FinishEncoded(EncodeResponse(answer, status_, AnswerKey()), response, event_id, event_int2);
}

void FileHostRequest::FinishEncoded(std::optional<ByteArray> frame, ByteArray* response,
                                    int32_t event_id, int64_t event_int2) {
  // Without an answer array the caller gets none, and the call still succeeds.
  if (frame) *response = std::move(*frame);
  // A storage status says which call failed and why.
  if (!cause_.ok()) LogPrintf(LOG_ERROR, "CFileHost::%s - %s", name_, cause_.ToString().c_str());
  LogPrintf(status_ != kStatusSuccess ? LOG_ERROR : LOG_INFO,
            "-CFileHost::%s - Version=%d, User=%s, pUser=%p, Error=%d", name_, version_,
            user_id_.c_str(), static_cast<void*>(user_.get()), static_cast<int>(status_));
  // Past this line the user is dereferenced, so a handler that passes an event id must have found
  // its user before it ends with status 0.
  if (status_ != kStatusSuccess || event_id < 0) return;
  std::string id;
  {
    CAutoCsLock fields(&user_->Lock);
    id = user_->Id;
  }
  // The copied id lets the event be added after the user's Lock is released.
  master_->HistoryLog.AddEvent(event_id, ENT_Information, EST_User, 0, event_int2, id);
}
