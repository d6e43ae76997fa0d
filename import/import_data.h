// CImportData: the ImportData object: the device scan, the import of a user's
// data from a device on a thread of its own, and the notification queue.
#ifndef IMPORT_IMPORT_DATA_H_
#define IMPORT_IMPORT_DATA_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <unordered_set>

#include "common/ref_list.h"
#include "import/dev_obj.h"
#include "import/data_import_notification.h"
#include "import/device.h"
#include "import/file_writers.h"
#include "import/import_batch.h"
#include "import/import_storage.h"
#include "interfaces/zav_serve_lib.h"
#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/thread_annotations.h"

class CZAVMaster;

class CImportData : public IImportData {
 public:
  // The import finds its user in `master`'s list.
  explicit CImportData(CZAVMaster* master);
  ~CImportData() override;

  HRESULT get_DeviceCount(int32_t* pVal) override;
  HRESULT GetDeviceAtIndex(int32_t Index, platform::ComPtr<IDevice>* Device) override;
  HRESULT GetDeviceWithId(const std::string& Id, platform::ComPtr<IDevice>* Device) override;
  HRESULT RescanDevices() override;
  // Starts an import on a thread of its own; does nothing while one runs.
  HRESULT ImportDataFromDevice(const std::string& DeviceId, const std::string& UserId) override;
  HRESULT get_ImportState(ImportDataState* pVal) override;
  HRESULT Cancel() override;
  HRESULT PopNextImportNotification(platform::ComPtr<IDataImportNotification>* Notification) override;

  // Test seams: a hook that runs on a writer thread after each piece file is
  // written, a wrapper around the storage each run writes to, and the number
  // of writer threads.
  void SetWritersForTesting(size_t writers) { writers_ = writers; }
  void SetPieceWrittenHookForTesting(std::function<void()> hook) { piece_written_hook_ = std::move(hook); }
  using StorageWrapper =
      std::function<std::unique_ptr<ImportStorage>(std::unique_ptr<ImportStorage>)>;
  void SetStorageWrapperForTesting(StorageWrapper wrap) { storage_wrapper_ = std::move(wrap); }

 private:
  enum class FileResult { kImported, kFailed, kExists };

  // Lists every volume not listed yet.
  void ScanDevices();
  // The last listed device with this identity, or null.
  CDevice* FindDevice(uint32_t kind, const std::string& serial, const std::string& root,
                      const std::string& identity1, const std::string& identity2)
      REQUIRES(DevicesLock);
  // The last listed device with this id, or null.
  platform::ComPtr<CDevice> FindDeviceById(const std::string& id) REQUIRES(DevicesLock);
  // Queues at once; the import thread's notifications go through Note.
  void QueueNotification(DataImportNotificationType type, const std::string& text, int64_t integer);

  static void ImportThreadProc(platform::ComPtr<CImportData> self);
  void RunImport();
  // Checks the check file and imports "QX" into the user's folder.
  void ImportFromDevice(DevObj* device, const std::string& user_id,
                        const std::string& storage_folder);
  // Imports the files of a device folder and, first, its subfolders; false
  // when anything in it failed that is known by now.
  bool ImportFolder(const std::string& folder_path);
  // Whether the walk stops before more of the device folder `folder`.
  bool WalkStops(const std::string& folder) const;

  // A file given to a writer, and what became of it.
  struct WrittenFile {
    FileResult result = FileResult::kFailed;
    ImportBatch::StoredFile file;
  };
  // An import notification, or a file whose notification waits for its
  // writer; `folder` is the device folder the walk was in.
  struct PendingEntry {
    std::string folder;
    ImportBatch::Note note;
    std::future<WrittenFile> file;
  };
  // Gives the file to a writer; false when it failed at once.
  bool ImportFile(const std::string& full_path);
  // On a writer thread: the file's stored-file folder with its marker, pieces
  // and metadata, put together in the work folder. Anything that has the
  // file's name in the storage stays untouched (kExists).
  WrittenFile WriteStoredFile(const std::string& device_path, const std::string& fid,
                              FileWriters::Buffers& buffers);
  bool CopyPieces(FileWriters::Buffers& buffers, platform::File& file, const std::string& folder,
                  const std::string& fid, int64_t* pieces, uint64_t* bytes);
  bool WriteMetadata(BackgroundDigest& digest, const std::string& folder, const std::string& fid,
                     int64_t pieces, uint64_t bytes);
  // Moves the oldest pending entry into the batch, waiting for its writer.
  void RetireOldest();
  // Moves pending entries into the batch while their writers are done.
  void RetireDone();
  void TakeWrittenFile(WrittenFile written, const std::string& folder);
  // The folder in the user's storage and its parents, each made (or found)
  // once per run.
  bool EnsureFolder(const std::string& path);
  bool OpenStorage();
  // A notification in its place behind the files not yet durable, made while
  // the walk is in the device folder `folder`.
  void Note(const std::string& folder, DataImportNotificationType type, const std::string& text,
            int64_t integer);
  // Starts making the batch durable, on a thread of its own, once the batch
  // before it is; its notifications are queued then. With `wait`, returns
  // when it is done. False, and the run stops, when a file of this or the
  // previous batch could not be made durable.
  bool CommitBatch(bool wait);
  bool WaitForCommit();
  // The device path of a full path below the device's root.
  std::string DevicePath(const std::string& full_path) const;

  // Held by reference: a run's detached thread can outlive everything else.
  const platform::ComPtr<CZAVMaster> master_;
  platform::CriticalSection DevicesLock;
  platform::CriticalSection NotificationsLock;
  RefList<CDevice> Devices GUARDED_BY(DevicesLock);
  RefList<CDataImportNotification> Notifications GUARDED_BY(NotificationsLock);
  std::atomic<int32_t> ImportState{ID_Idle};
  std::string DeviceId;
  std::string UserId;
  platform::Event CancelEvent{platform::Event::Reset::kManual};

  // The running import's own state, used by the import thread. The batch
  // commit in flight also syncs the storage, counts FileCount and sets
  // Stopped; the import thread reads FileCount only once it has waited for it.
  // Writers use Device, Storage (both safe for several threads), the user id
  // and the hook, and read Stopped and Cut.
  uint64_t FileCount = 0;
  uint64_t FolderCount = 0;
  DevObj* Device = nullptr;
  std::string UserIdOfRun;
  std::string StorageFolderOfRun;
  std::unique_ptr<ImportStorage> Storage;  // opened with the first file
  std::unique_ptr<FileWriters> Writers;
  std::unique_ptr<ImportBatch> Batch;
  std::future<bool> CommitInFlight;              // the batch before Batch
  // In device order; the files given to writers and not yet in the batch,
  // and the notifications behind them.
  std::deque<PendingEntry> Pending;
  size_t FilesPending = 0;
  bool FilesFailed = false;                      // a file given to a writer failed
  // The device folder of the first file that failed: only the rest of that
  // folder follows it, as its parent stops after a folder that failed.
  std::string FailedFolder;
  std::unordered_set<std::string> KnownFolders;  // made or found; import thread only
  // A file exists already, the run was cancelled or stopped while writing
  // one, or the walk had gone past the folder of a failed file: the files
  // behind are dropped, as if never started.
  std::atomic<bool> Cut{false};
  std::atomic<bool> Stopped{false};              // a batch could not be made durable
  std::function<void()> piece_written_hook_;
  StorageWrapper storage_wrapper_;
  size_t writers_ = 3;
};

#endif  // IMPORT_IMPORT_DATA_H_
