// The import thread: the user's check file on the device, then every file
// below "QX" stored as one stored-file folder of the user's storage.
#include <vector>

#include "common/auto_cs_lock.h"
#include "common/file_log.h"
#include "common/path_utils.h"
#include "filehost/client_path.h"
#include "filehost/storage_root.h"
#include "host/zav_master.h"
#include "import/import_data.h"
#include "platform/file_system.h"
#include "platform/text.h"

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

// Names a client could not download, rename or delete are not imported:
// those the client-path rule refuses and those that are not UTF-8.
bool IsImportableName(const std::string& name) {
  return IsPlainPathComponent(name) && platform::IsValidUtf8(name);
}

std::string Join(std::string path, const std::string& component, bool is_file) {
  AppendPathComponent(path, component, is_file);
  return path;
}

// The listed user with this id, with a reference; null when there is none.
platform::ComPtr<CUser> FindUser(CZAVMaster* master, const std::string& user_id) {
  CAutoCsLock hold(&master->UsersLock);
  return master->Users.FindById(user_id, UserList::Order::kOldestFirst);
}

}  // namespace

void CImportData::ImportThreadProc(platform::ComPtr<CImportData> self) { self->RunImport(); }

void CImportData::RunImport() {
  platform::ComPtr<CDevice> device;
  {
    CAutoCsLock hold(&DevicesLock);
    device = FindDeviceById(DeviceId);
  }
  platform::ComPtr<CUser> user = FindUser(master_.get(), UserId);
  // The user's getters read these under the user's field lock.
  std::string user_id;
  std::string storage_folder;
  if (user) {
    user->get_Id(&user_id);
    user->get_StorageFolder(&storage_folder);
  }
  // No folder of its own (an empty storage folder, an id that is no plain
  // name): nothing can be imported for the user.
  if (!device || !user || !IsStorageRootName(storage_folder, user_id)) {
    QueueNotification(DIT_Import_Failed, "", 1);
  } else {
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
  Batch = std::make_unique<ImportBatch>();
  KnownFolders.clear();
  FilesFailed = false;
  FailedFolder.clear();
  Stopped = false;
  Cut = false;
  Writers = std::make_unique<FileWriters>(writers_, kPieceBufferSize, kInputBufferSize,
                                          g_pFileLog.load());
  if (Writers->IsAllocated()) {
    bool result = ImportFolder(Join(root, top, true));
    while (!Pending.empty()) RetireOldest();
    // What is written is made durable and reported before the run's end.
    result = CommitBatch(true) && result && !FilesFailed && !Cut && !Stopped;
    if (CancelEvent.IsSet()) {
      QueueNotification(DIT_User_Cancelled, "", 0);
    } else if (result) {
      QueueNotification(DIT_Imported_Final_count, "", static_cast<int64_t>(FileCount));
    } else {
      QueueNotification(DIT_Import_Failed, "", 0);
    }
  }
  Writers.reset();
  Batch.reset();
  Storage.reset();
  Device = nullptr;
}

std::string CImportData::DevicePath(const std::string& full_path) const {
  return full_path.substr(Device->RootPath.size());
}

// Writers report a failed file only later: once it is known, the walk goes
// on only in that file's folder, so its parents stop after it.
bool CImportData::WalkStops(const std::string& folder) const {
  return Stopped || Cut || (!FailedFolder.empty() && FailedFolder != folder);
}

bool CImportData::ImportFolder(const std::string& folder_path) {
  if (CancelEvent.IsSet()) return true;
  std::string folder = DevicePath(folder_path);
  if (WalkStops(folder)) return false;
  platform::Result<std::vector<platform::DirEntry>> listed =
      platform::ListDirectory(folder_path, "*.*");
  if (!listed.ok()) {
    // Its files were not imported: that is no success.
    Note(folder, DIT_Import_Failed, folder, 0);
    return false;
  }
  const std::vector<platform::DirEntry>& entries = *listed;
  bool result = true;
  for (const platform::DirEntry& entry : entries) {
    if (CancelEvent.IsSet()) return result;
    if (WalkStops(folder)) return false;
    if (!entry.is_directory) continue;
    std::string sub = Join(folder_path, entry.name, true);
    if (!IsImportableName(entry.name)) {
      Note(folder, DIT_Import_Failed, DevicePath(sub), 0);
      result = false;
      continue;
    }
    if (platform::AsciiLower(DevicePath(sub)) == "qx/cache") continue;
    if (!ImportFolder(sub)) return false;
    ++FolderCount;
  }
  for (const platform::DirEntry& entry : entries) {
    if (CancelEvent.IsSet() || WalkStops(folder)) break;
    if (entry.is_directory) continue;
    std::string path = Join(folder_path, entry.name, true);
    // A link is never followed, and nothing is written for it.
    if (entry.is_symlink || !IsImportableName(entry.name)) {
      Note(folder, DIT_Import_Failed, DevicePath(path), 0);
      result = false;
      continue;
    }
    if (!ImportFile(path)) result = false;
  }
  return result && !WalkStops(folder) && FailedFolder.empty();
}
