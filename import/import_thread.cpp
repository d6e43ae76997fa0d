// The import thread: the user's check file on the device, then every file
// below "QX" stored as one stored-file folder of the user's storage.
#include <cstdio>
#include <span>
#include <vector>

#include "common/auto_cs_lock.h"
#include "common/file_log.h"
#include "common/file_utils.h"
#include "common/guid_string.h"
#include "common/path_utils.h"
#include "common/sha1_hasher.h"
#include "filehost/stored_file_layout.h"
#include "filehost/upload_storage.h"
#include "filehost/version_metadata.h"
#include "host/zav_master.h"
#include "import/import_data.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/time.h"

namespace {

constexpr uint32_t kPieceBufferSize = 131072;
constexpr uint32_t kInputBufferSize = 262144;
constexpr char kTopFolder[] = "QX";
constexpr char kCheckFolder[] = "cache";

// The entry of `folder` named `name` ignoring ASCII case, the exact name
// first; empty when there is none of the kind asked for. Links never count.
std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name,
                                  bool directory) {
  platform::Result<std::vector<platform::DirEntry>> entries =
      platform::ListDirectory(folder, "*.*");
  std::string found;
  if (!entries.ok()) return found;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.is_directory != directory || entry.is_symlink ||
        !platform::EqualsIgnoreAsciiCase(entry.name, name)) {
      continue;
    }
    if (entry.name == name) return entry.name;
    if (found.empty()) found = entry.name;
  }
  return found;
}

// Names that would reach outside their folder, or split into two
// components in a client's path, are refused.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

std::string Join(std::string path, const std::string& component, bool is_file) {
  AppendPathComponent(path, component, is_file);
  return path;
}

// The listed user with this id, with a reference; null when there is none.
platform::ComPtr<IUser> FindUser(const std::string& user_id) {
  CZAVMaster* master = GetMaster();
  if (master == nullptr) return nullptr;
  CAutoCsLock hold(&master->UsersLock);
  for (int32_t i = 0; i < master->Users.GetCount(); ++i) {
    void* item = nullptr;
    if (!master->Users.GetAt(i, &item)) break;
    auto* user = static_cast<IUser*>(item);
    std::string id;
    user->get_Id(&id);
    if (id == user_id) return platform::ComPtr<IUser>(user);
  }
  return nullptr;
}

}  // namespace

void CImportData::ImportThreadProc(platform::ComPtr<CImportData> self) { self->RunImport(); }

void CImportData::RunImport() {
  platform::ComPtr<CDevice> device;
  {
    CAutoCsLock hold(&DevicesLock);
    for (int32_t i = Devices.GetCount() - 1; i >= 0 && !device; --i) {
      void* item = nullptr;
      if (!Devices.GetAt(i, &item)) continue;
      auto* listed = static_cast<CDevice*>(item);
      if (listed->GetDevice() != nullptr && listed->GetDevice()->Id == DeviceId) device = listed;
    }
  }
  platform::ComPtr<IUser> user = FindUser(UserId);
  if (!device || !user) {
    QueueNotification(DIT_Import_Failed, "", 1);
  } else {
    // The user's getters read these under the user's field lock.
    std::string user_id;
    std::string storage_folder;
    user->get_Id(&user_id);
    user->get_StorageFolder(&storage_folder);
    ImportFromDevice(device->GetDevice(), user_id, storage_folder);
  }
  user.reset();
  DeviceId.clear();
  UserId.clear();
  ImportState.store(ID_Idle);
}

void CImportData::ImportFromDevice(DevObj* device, const std::string& user_id,
                                   const std::string& storage_folder) {
  const std::string& root = device->RootPath;
  std::string check_name = user_id + ".xml";
  std::string top = FindEntryIgnoringCase(root, kTopFolder, true);
  std::string cache = top.empty() ? "" : FindEntryIgnoringCase(Join(root, top, false), kCheckFolder, true);
  std::string check = cache.empty() ? "" : FindEntryIgnoringCase(Join(root, top + "/" + cache, false), check_name, false);
  std::string check_path = Join(root, (top.empty() ? kTopFolder : top) + "/" +
                                          (cache.empty() ? kCheckFolder : cache) + "/" +
                                          (check.empty() ? check_name : check), true);
  if (check.empty() ||
      !platform::File::Open(check_path, platform::File::Mode::kReadUntrusted).ok()) {
    QueueNotification(DIT_Verify_Encryption_Failed, check_path, 2);
    return;
  }
  QueueNotification(DIT_Verify_Encryption_Complete, "", 0);

  FileCount = 0;
  FolderCount = 0;
  Device = device;
  UserIdOfRun = user_id;
  StorageFolderOfRun = storage_folder;
  Pipeline = std::make_unique<MediaFormatPipeline>(kPieceBufferSize, g_pFileLog.load());
  InputBuffer = std::make_unique<MediaBuffer>(kInputBufferSize);
  if (Pipeline->IsAllocated() && InputBuffer->data) {
    bool result = ImportFolder(Join(root, top, true));
    if (CancelEvent.IsSet()) {
      QueueNotification(DIT_User_Cancelled, "", 0);
    } else if (result) {
      QueueNotification(DIT_Imported_Final_count, "", static_cast<int64_t>(FileCount));
    } else {
      QueueNotification(DIT_Import_Failed, "", 0);
    }
  }
  InputBuffer.reset();
  Pipeline.reset();
  Device = nullptr;
}

std::string CImportData::DevicePath(const std::string& full_path) const {
  return full_path.substr(Device->RootPath.size());
}

bool CImportData::ImportFolder(const std::string& folder_path) {
  if (CancelEvent.IsSet()) return true;
  platform::Result<std::vector<platform::DirEntry>> listed =
      platform::ListDirectory(folder_path, "*.*");
  if (!listed.ok()) {
    // Its files were not imported: that is no success.
    QueueNotification(DIT_Import_Failed, DevicePath(folder_path), 0);
    return false;
  }
  const std::vector<platform::DirEntry>& entries = *listed;
  bool result = true;
  for (const platform::DirEntry& entry : entries) {
    if (CancelEvent.IsSet()) return result;
    if (!entry.is_directory) continue;
    std::string sub = Join(folder_path, entry.name, true);
    if (!IsPlainName(entry.name)) {
      QueueNotification(DIT_Import_Failed, DevicePath(sub), 0);
      result = false;
      continue;
    }
    if (platform::AsciiLower(DevicePath(sub)) == "qx/cache") continue;
    if (!ImportFolder(sub)) return false;
    ++FolderCount;
  }
  for (const platform::DirEntry& entry : entries) {
    if (CancelEvent.IsSet()) break;
    if (entry.is_directory) continue;
    std::string path = Join(folder_path, entry.name, true);
    if (!IsPlainName(entry.name)) {
      QueueNotification(DIT_Import_Failed, DevicePath(path), 0);
      result = false;
      continue;
    }
    FileResult imported = ImportFile(path);
    if (imported == FileResult::kExists) return false;
    if (imported == FileResult::kFailed) result = false;
  }
  return result;
}

CImportData::FileResult CImportData::ImportFile(const std::string& full_path) {
  std::string device_path = DevicePath(full_path);
  std::string user_root = Join(StorageFolderOfRun, UserIdOfRun, false);
  std::string target = Join(user_root, device_path, false);
  // The path as an entry of its parent: the failure path removes exactly it.
  std::string target_entry = target.substr(0, target.size() - 1);
  // Whatever lies there already (a stored file or anything else) stays untouched.
  if (platform::PathExists(target_entry)) {
    QueueNotification(DIT_Import_Failed, device_path, 3);
    return FileResult::kExists;
  }
  std::string fid = CreateGuidString();
  // A folder that could not be made keeps the marker out.
  (void)CreateFolderPath(target);
  bool imported = false;
  int64_t pieces = 0;
  uint64_t bytes = 0;
  if (CreateStoredFileMarker(target).ok()) {
    platform::Result<platform::File> file = Device->OpenFile(device_path);
    if (file.ok()) {
      Sha1Hasher hasher;
      bool copied = CopyPieces(*file, target, fid, &hasher, &pieces, &bytes);
      (void)Device->CloseFile(*file);
      imported = copied && WriteMetadata(target, fid, &hasher, pieces, bytes);
    }
  }
  if (!imported) {
    (void)DeletePath(target_entry);
    QueueNotification(DIT_Import_Failed, device_path, 0);
    return FileResult::kFailed;
  }
  ++FileCount;
  QueueNotification(DIT_Imported_File, device_path, static_cast<int64_t>(bytes));
  return FileResult::kImported;
}

// One piece per loop turn: each framed block whole, raw data in pieces of
// the output buffer's size. False on cancel or any read, parse or write error.
// The digest is taken of each piece as it goes out whole, rather than by
// reading every piece file back.
bool CImportData::CopyPieces(platform::File& file, const std::string& target,
                             const std::string& fid, Sha1Hasher* hasher, int64_t* pieces,
                             uint64_t* bytes) {
  InputBuffer->length = 0;
  InputBuffer->offset = 0;
  MediaBuffer& output = Pipeline->GetOutputBuffer();
  for (;;) {
    if (CancelEvent.IsSet()) return false;
    if (!Device->ReadBlock(file, *InputBuffer)) return false;
    if (InputBuffer->length == 0) return true;
    if (!Pipeline->ParseMedia(*InputBuffer)) return false;
    std::span<const uint8_t> piece(output.data.get(), output.length);
    if (!WritePieceFile(target, fid, *pieces, piece).ok()) return false;
    hasher->Update(piece.data(), static_cast<uint32_t>(piece.size()));
    *bytes += output.length;
    ++*pieces;
    if (piece_written_hook_) piece_written_hook_();
  }
}

bool CImportData::WriteMetadata(const std::string& target, const std::string& fid,
                                Sha1Hasher* hasher, int64_t pieces, uint64_t bytes) {
  char digest[Sha1Hasher::kHexDigestSize];
  hasher->Final();
  hasher->GetHexDigest(digest);
  VersionMetadata metadata;
  metadata.uid = UserIdOfRun;
  metadata.total_pieces = pieces;
  metadata.file_size = static_cast<int64_t>(bytes);
  metadata.creation_date = platform::CurrentFileTime();
  metadata.hash = digest;
  NvXml::CXmlDocument document;
  return BuildVersionMetadata(metadata, &document) &&
         SaveVersionMetadata(&document, target, fid).ok();
}
