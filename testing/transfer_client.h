// TransferClient: a master, users with open sessions and the upload and
// download requests their clients send, for tests and benchmarks.
#ifndef TESTING_TRANSFER_CLIENT_H_
#define TESTING_TRANSFER_CLIENT_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/auto_cs_lock.h"
#include "filehost/file_host.h"
#include "host/user.h"
#include "host/zav_master.h"
#include "platform/object_model/object.h"
#include "testing/file_host_frames.h"
#include "testing/request_frame.h"
#include "testing/user_fields.h"

namespace testing_frames {

// A master for programs without tests (SharedMasterTest is the tests'), made
// with its databases in `data_folder` and kept for the whole process.
inline CZAVMaster* TransferMaster(const std::string& data_folder) {
  auto* master = new CZAVMaster;
  master->AddRef();
  {
    CAutoCsLock hold(&master->SettingsLock);
    master->HostId = "7d2e4f06-9a1b-4c3d-b5e7-1f2a3c4d5e6f";
  }
  master->SetHostKey("7d2e4f06-9a1b-4c3d-b5e7-1f2a3c4d5e6f");
  // A database that cannot be opened fails every request that needs it.
  (void)master->SettingsDatabase.Initialize(data_folder, "zavs.db");
  (void)master->HistoryLog.Initialize(data_folder, "historylog.db");
  (void)master->SyncActionsDatabase.Initialize(data_folder, "syncactions.db");
  master->LoadIPFilters();
  master->LoadUsers();
  master->LoadSyncGroups();
  return master;
}

// A listed user of `type` storing below `storage_folder`, with an open session
// whose id is `sid`.
inline platform::ComPtr<CUser> AddSessionUser(CZAVMaster* master, const std::string& id,
                                              const std::string& name, int32_t type,
                                              const std::string& group,
                                              const std::string& storage_folder,
                                              const std::string& sid) {
  platform::ComPtr<CUser> user;
  platform::CreateObject(&user, master);
  {
    CAutoCsLock fields(&user->Lock);
    user->Id = id;
    user->FriendlyName = name;
    user->UserType = type;
    user->SyncGroupId = group;
    user->StorageFolder = storage_folder;
    user->SessionId = user->SessionKey = sid;
  }
  // A table that cannot be made fails the user's first request that needs it.
  (void)master->SyncActionsDatabase.CreateUserTable(id);
  master->AddUser(user.get());
  return user;
}

class TransferClient {
 public:
  TransferClient(CFileHost* host, CUser* user) : host_(host), user_(user) {}

  Answer UploadPiece(const std::string& file, const std::string& fid, int64_t index,
                     std::span<const uint8_t> piece) {
    return Call(&CFileHost::UploadPiece, UploadPieceFrame(Session(), file, fid, index, piece));
  }

  Answer UploadFinalize(const std::string& file, const std::string& fid, int64_t size,
                        int64_t pieces, const std::string& client_xml = "", int64_t cancel = 0) {
    return Call(&CFileHost::UploadFinalize,
                UploadFinalizeFrame(Session(), file, fid, size, pieces, client_xml, cancel));
  }

  // `version_xml` is the trailing block naming a sync user's version.
  Answer DownloadInitialize(const std::string& file, const std::string& client_name,
                            const std::string& version_xml = "") {
    return Call(&CFileHost::DownloadInitialize,
                DownloadInitializeFrame(Session(), file, client_name, version_xml));
  }

  Answer DownloadPiece(const std::string& file, const std::string& fid, int64_t index) {
    return Call(&CFileHost::DownloadPiece, DownloadPieceFrame(Session(), file, fid, index));
  }

  // The whole answer array of the last call, for checks of its size.
  const ByteArray& last_response() const { return response_; }

  std::string Xml(const std::string& elements) const { return PayloadXml(Session(), elements); }

  ClientSession Session() const {
    CAutoCsLock fields(&user_->Lock);
    return {user_->FriendlyName, user_->SessionId, user_->SessionKey};
  }

  using Handler = HRESULT (CFileHost::*)(const std::string&, int32_t, std::span<const uint8_t>,
                                         ByteArray*);
  Answer Call(Handler handler, const std::vector<uint8_t>& frame) {
    response_.clear();
    (host_->*handler)(FieldOf(user_, &CUser::Id), 1, frame, &response_);
    return ReadAnswer(response_, FieldOf(user_, &CUser::SessionKey));
  }

 private:
  CFileHost* host_;
  CUser* user_;
  ByteArray response_;
};

}  // namespace testing_frames

#endif  // TESTING_TRANSFER_CLIENT_H_
