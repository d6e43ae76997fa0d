// FileHostRequest: the steps every file-host request handler shares, from the
// entry log line to the encoded answer and its history event.
#ifndef FILEHOST_FILE_HOST_REQUEST_H_
#define FILEHOST_FILE_HOST_REQUEST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/xml_document.h"
#include "filehost/file_host_status.h"
#include "filehost/payload_frame.h"
#include "host/user.h"
#include "host/zav_master.h"
#include "platform/confined_root.h"
#include "platform/object_model/object.h"
#include "platform/status.h"

// The user with `user_id` in the master's list, the one added last when two
// share an id, with a reference for the caller; null when there is none.
platform::ComPtr<CUser> FindUser(CZAVMaster* master, const std::string& user_id);

// Every answer but the listings' echoes the device id: a longer one is
// refused (107, Login 104) and the answer carries none.
inline constexpr size_t kMaxDeviceIdBytes = 1024;

// Which flags answer 500 before the request is decoded.
enum class PauseTest {
  kNone,
  kPaused,     // the host's Paused or the user's ManuallyPaused
  kCancelled,  // the host's or the user's CancelRequested
};

// A handler makes one on its stack, runs the steps in order while they
// succeed (each failing step sets the status and returns false), does its
// work, and hands its answer text to Finish. The user's reference is held
// until the request ends. The payload is read where it lies: it must outlive
// the request.
class FileHostRequest {
 public:
  FileHostRequest(CZAVMaster* master, const char* name, const std::string& user_id,
                  int32_t version, std::span<const uint8_t> payload);

  // The opening checks most handlers share, in this order: CheckVersion
  // (105), FindRequestUser (101), PassesPauseTest (500), TouchAccessDate,
  // Decode (107), CheckUserName (102) and CheckSessionId (107).
  bool Begin(PauseTest pause_test);

  // The single steps, for handlers that order them differently.
  bool CheckVersion();
  bool FindRequestUser();  // 101 also while the users are not loaded
  bool PassesPauseTest(PauseTest pause_test);
  void TouchAccessDate();
  bool Decode();  // with the session key; reads the common elements (107 for too long a device id)
  bool CheckUserName();
  bool CheckSessionId();

  // The second XML text of UploadFinalize and DownloadInitialize, decoded
  // with the key the text was (after Decode); nullopt for a bad block or one
  // longer than the bound of a request's text.
  std::optional<TrailingText> DecodeTrailingXml() const;
  // Parses a text of the request within the bound of XML nodes.
  bool ParseXml(std::string_view text, NvXml::CXmlDocument* document) const;

  // The path below the user's storage root that a client path names (see
  // ClientPathBelowRoot, with the master's MaxPathDepth), or nullopt with 107
  // for a path that would leave the root or that the file system could not
  // hold, and for a sync user without a sync group.
  std::optional<std::string> PathBelowRoot(std::string_view client_path, bool as_folder);
  // The user's storage root, found on first use (the one kept open for the
  // user while it is still in place, else opened) and held for the request;
  // with `create`, missing folders are made first. Null, with no status set,
  // when it is not there or cannot be opened (root_failure() says why); with
  // 107 as PathBelowRoot.
  const platform::ConfinedRoot* Root(bool create);
  const platform::Status& root_failure() const { return root_failure_; }
  // False with 107 for a version id that is not one plain path component.
  bool CheckVersionId(std::string_view version_id);

  // Elements of the request's root, read without creating them: "" or 0
  // when missing or before the request was decoded.
  std::string Text(std::string_view name) const;
  int32_t Int(std::string_view name) const;
  int64_t Int64(std::string_view name) const;

  // A status no storage call caused.
  bool Fail(uint32_t status) {
    status_ = status;
    return false;
  }
  // A storage status and the failure that caused it, which Finish logs.
  bool Fail(uint32_t status, platform::Status cause) {
    status_ = status;
    cause_ = std::move(cause);
    return false;
  }
  // A failure the answer shows without a status of its own (a piece
  // answered unreadable), which Finish logs.
  void NoteCause(platform::Status cause) { cause_ = std::move(cause); }
  uint32_t status() const { return status_; }
  CZAVMaster* master() const { return master_; }
  CUser* user() const { return user_.get(); }
  const std::string& device_id() const { return device_id_; }
  std::span<const uint8_t> payload() const { return payload_; }

  // The closing of every handler: encodes the answer (with the user's session
  // key when it has one, else the host key), logs the cause of a failed
  // storage call and the exit line and, for status 0, records `event_id` in
  // the history (a negative id records nothing).
  void Finish(const std::string& answer, ByteArray* response, int32_t event_id = -1,
              int64_t event_int2 = 0);
  // The same for an answer already encoded (DownloadPiece).
  void FinishEncoded(std::optional<ByteArray> frame, ByteArray* response, int32_t event_id = -1,
                     int64_t event_int2 = 0);

  // The key of this request's answer.
  std::string AnswerKey() const;

 private:
  const char* name_;
  std::string user_id_;
  int32_t version_;
  std::span<const uint8_t> payload_;
  uint32_t status_ = kStatusSuccess;
  platform::Status cause_;
  CZAVMaster* master_;
  platform::ComPtr<CUser> user_;
  NvXml::CXmlDocument document_;
  NvXml::CXmlNodePtr root_;
  std::string decode_key_;  // the session key the text was decoded with
  std::string device_id_;
  // The user's storage folder and the leaf below it, read once.
  std::optional<std::pair<std::string, std::string>> root_names_;
  std::shared_ptr<const platform::ConfinedRoot> storage_root_;
  platform::Status root_failure_;

  bool ReadRootNames();
};

// The current local time in whole seconds, invalid when no date can hold it.
platform::OleDate LocalDateNow();

#endif  // FILEHOST_FILE_HOST_REQUEST_H_
