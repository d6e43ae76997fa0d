// CZAVMaster: the host's one administration object and the state its threads share.
#ifndef HOST_ZAV_MASTER_H_
#define HOST_ZAV_MASTER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/ref_list.h"
#include "common/shared_pointer_slot.h"
#include "common/xml_document.h"
#include "host/history_log.h"
#include "host/ip_range_list.h"
#include "host/settings_database.h"
#include "host/sync_actions_database.h"
#include "host/sync_group.h"
#include "host/user_list.h"
#include "interfaces/zav_master_events_proxy.h"
#include "interfaces/zav_serve_lib.h"
#include "platform/critical_section.h"
#include "platform/dbus/bus_limits.h"
#include "platform/event.h"
#include "platform/test_seam.h"
#include "platform/status.h"
#include "platform/thread_annotations.h"

class CUser;

// A request's XML is small: its few elements and their paths.
inline constexpr size_t kDefaultMaxRequestTextBytes = size_t{256} << 10;
inline constexpr size_t kDefaultMaxRequestXmlNodes = 10000;
// The longest answer array a system bus carries by default.
inline constexpr uint64_t kDefaultMaxAnswerBytes =
    platform::bus::LargestReplyArray(platform::bus::kDefaultMaxMessageBytes);
// An administration program reads the history through one search or a few.
inline constexpr size_t kDefaultMaxHistorySearchesPerCaller = 100;
// The most components of a client path: far below the open-file limit, and
// more than clients' trees need.
inline constexpr size_t kDefaultMaxPathDepth = 256;

// Members are public: the engine, the file-host handlers, users, sync groups
// and the device import all work on this state, each under the lock or the
// atomic rule its member names. Lock order, for the whole host:
//   1. a storage root's lock (StorageRootLock) before UsersLock;
//   2. SettingsLock before SettingsMutex (released before any list lock) and
//      before IPFilterLock, UsersLock, SyncGroupsLock;
//   3. IPFilterLock, UsersLock and SyncGroupsLock never held together;
//   4. any of the master's locks before a user's field lock;
//   5. all of these before the database locks, the lists' own locks and the
//      history log's flag lock; the settings database's lock before the
//      sync-action database's (a user's deletion);
//   6. the log's lock last.
class CZAVMaster : public IZAVMaster, public CProxy_IZAVMasterEvents {
 public:
  CZAVMaster();
  ~CZAVMaster() override;

  // Diagnostics.
  HRESULT get_Diagnostics(VARIANT_BOOL* pVal) override;
  HRESULT put_Diagnostics(VARIANT_BOOL newVal) override;
  HRESULT CopyDiagnosticLogs(const std::string& CopyToPath) override;
  // Start-up.
  HRESULT SyncStartup() override;
  // Product information.
  HRESULT GetProductInfo(ProductInfo ProdInfo, std::string* Info) override;
  // IP ranges.
  HRESULT ValidateIPAddressFormat(const std::string& IPAddressInput,
                                  std::string* IPAddressClean) override;
  HRESULT AddIPFilteredAddressRange(IPFilterType FilterType, const std::string& IPAddressStart,
                                    const std::string& IPAddressEnd) override;
  HRESULT RemoveIPFilteredAddressRange(IPFilterType FilterType, const std::string& IPAddressStart,
                                       const std::string& IPAddressEnd) override;
  HRESULT get_IPFilteredAddressRangeCount(IPFilterType FilterType, uint32_t* pVal) override;
  HRESULT GetIPFilteredAddressRangeAtIndex(uint32_t Index, IPFilterType FilterType,
                                           std::string* IPAddressStart,
                                           std::string* IPAddressEnd) override;
  // Users.
  HRESULT get_UserCount(uint32_t* pVal) override;
  HRESULT GetUserAtIndex(uint32_t Index, platform::ComPtr<IUser>* User) override;
  HRESULT GetUserWithId(const std::string& UserId, platform::ComPtr<IUser>* User) override;
  HRESULT AddUser(IUser* User) override;
  HRESULT DeleteUser(IUser* User) override;
  HRESULT get_NewUserUpdateAvailable(VARIANT_BOOL* pVal) override;
  // History.
  HRESULT OpenHistoryEventSearch(int64_t* Handle) override;
  HRESULT GetNextHistoryEvent(int64_t Handle, IEventNotification* Event) override;
  HRESULT CloseHistoryEventSearch(int64_t Handle) override;
  HRESULT ClearAllHistoryEvents() override;
  HRESULT ClearHistoryEventId(const std::string& EventId) override;
  HRESULT get_NewHistoryEventAvailable(VARIANT_BOOL* pVal) override;
  HRESULT GetHistoryEventFromId(const std::string& Id, IEventNotification* Event) override;
  HRESULT get_EventNotificationEnabled(EventNotificationId EventType, VARIANT_BOOL* pVal) override;
  HRESULT put_EventNotificationEnabled(EventNotificationId EventType, VARIANT_BOOL newVal) override;
  // Storage folders.
  HRESULT get_DefaultStorageFolder(std::string* pVal) override;
  HRESULT put_DefaultStorageFolder(const std::string& newVal) override;
  HRESULT GetStorageFolderWithLeastFreeSpace(uint64_t* TotalBytes, uint64_t* UsedBytes,
                                             std::string* pVal) override;
  // Host properties.
  HRESULT get_HostId(std::string* pVal) override;
  HRESULT get_HostUrl(std::string* pVal) override;
  HRESULT put_HostUrl(const std::string& newVal) override;
  HRESULT get_HostName(std::string* pVal) override;
  HRESULT put_HostName(const std::string& newVal) override;
  HRESULT FlushSettings() override;
  HRESULT get_Paused(VARIANT_BOOL* pVal) override;
  HRESULT put_Paused(VARIANT_BOOL newVal) override;
  HRESULT get_Offline(VARIANT_BOOL* pVal) override;
  HRESULT put_Offline(VARIANT_BOOL newVal) override;
  HRESULT ForceCancel() override;
  HRESULT IsNewVersionAvailable(std::string* Ver, std::string* Http) override;
  // Sync groups.
  HRESULT get_SyncGroupCount(uint32_t* pVal) override;
  HRESULT GetSyncGroupWithId(const std::string& SyncGroupId,
                             platform::ComPtr<ISyncGroup>* SyncGroup) override;
  HRESULT GetSyncGroupAtIndex(uint32_t Index, platform::ComPtr<ISyncGroup>* SyncGroup) override;
  HRESULT AddSyncGroup(ISyncGroup* SyncGroup) override;
  HRESULT DeleteSyncGroup(ISyncGroup* SyncGroup) override;

  // The engine: StartEngine returns once the worker has loaded the settings.
  // It fails, with the reason, when an event or the worker thread cannot be
  // made (nothing is left running) or when the product information or the
  // settings did not load (the worker has gone on to its exit work); the
  // failure is reported to the system log, and SyncStartup answers it.
  // ShutdownEngine stops the worker and returns the master's reference count
  // after releasing the engine's reference.
  platform::Status StartEngine();
  uint32_t ShutdownEngine();

  // For calls that change what the loaded state holds (the lists' rows, the
  // settings file): true at once when `loaded` is set, else once it is set
  // by a start that is running or about to run, waiting at most a minute.
  // False when no start loads it in that time or the start failed.
  bool AwaitLoaded(const std::atomic<bool>& loaded);

  struct StartOutcome {
    std::atomic<bool> failed{false};
    std::string problem;  // written before `failed` is set
  };

  // Lets go of what the master keeps for a caller that left the bus: its
  // history searches.
  void CallerLeft(const std::string& caller);

  // The product-information file next to the executable.
  bool LoadProductInfo();

  // The settings file: made sure of at start, loaded once, saved on demand.
  bool OpenSettingsFile();
  // The loaded SettingsDocument with SettingsMutex held, or null (mutex not
  // held). Both run under SettingsLock. The mutex is held from one call to the
  // other, which the thread-safety checks cannot follow.
  NvXml::CXmlDocument* AcquireSettingsDocument() NO_THREAD_SAFETY_ANALYSIS;
  // Saves the document and lets it go; the save's outcome, reported to the
  // logs when it failed.
  platform::Status ReleaseSettingsDocument(NvXml::CXmlDocument* document) NO_THREAD_SAFETY_ANALYSIS;
  bool LoadSettings();
  bool SaveSettings();

  // Rows of the settings database. Each writer changes its list only once
  // its rows are written, and a writer that fails changes neither; rewrites
  // of a row are one transaction, so a failed insert keeps the old row.
  // The writers that change a list require its lock.
  platform::Status AddIPRangeRecord(const IPRangeFilter& range) REQUIRES(IPFilterLock);
  platform::Status DeleteIPRangeRecord(const IPRangeFilter& range) REQUIRES(IPFilterLock);
  // Lists the user (the list takes a reference) only once its queue table and
  // its row are written.
  platform::Status AddUserRecord(CUser* user) REQUIRES(UsersLock);
  platform::Status UpdateUserRecord(CUser* user);  // nothing for a user without an id
  platform::Status SaveUserStats(CUser* user);     // only when its statistics changed
  // Deletes the rows and the queue table together; whether the user was
  // listed (the list's reference goes).
  platform::Result<bool> DeleteUserRecord(CUser* user) REQUIRES(UsersLock);
  // Lists the group (the list takes a reference) only once its row is written.
  platform::Status AddSyncGroupRecord(CSyncGroup* group) REQUIRES(SyncGroupsLock);
  platform::Status UpdateSyncGroupRecord(CSyncGroup* group) REQUIRES(group->Lock);
  // Whether the group was listed (the list's reference goes).
  platform::Result<bool> DeleteSyncGroupRecord(CSyncGroup* group) REQUIRES(SyncGroupsLock);

  // Fill the lists from the settings database in row order, to the real end
  // of the rows; rows with an empty key are skipped.
  void LoadIPFilters();
  void LoadUsers();
  void LoadSyncGroups();

  // Set once the settings file, or the list, was loaded; the lists that the
  // worker's exit work empties are marked unloaded again.
  std::atomic<bool> SettingsLoaded{false};
  std::atomic<bool> IPFiltersLoaded{false};
  std::atomic<bool> UsersLoaded{false};
  std::atomic<bool> SyncGroupsLoaded{false};

  // The three databases, opened by the worker thread.
  CSettingsDatabase SettingsDatabase;
  CHistoryLog HistoryLog;
  CSyncActionsDatabase SyncActionsDatabase;

  std::thread WorkerThread;
  // The engine's events: null until StartEngine makes them. Readers copy the
  // pointer as one value and so keep the event alive while they use it.
  SharedPointerSlot<platform::Event> WakeEvent;          // automatic reset
  SharedPointerSlot<platform::Event> InitCompleteEvent;  // manual reset
  SharedPointerSlot<platform::Event> StopEvent;          // manual reset
  // Held during each load-and-save cycle of the settings file; null outside
  // the engine's run, like the events.
  SharedPointerSlot<platform::CriticalSection> SettingsMutex;
  NvXml::CXmlDocument SettingsDocument;

  // Read and written whole, without a lock.
  std::atomic<bool> Diagnostics{false};
  std::atomic<bool> Paused{false};
  std::atomic<bool> Offline{false};
  std::atomic<bool> CancelRequested{false};
  std::atomic<bool> CleanShutdown{false};
  std::atomic<bool> NewUserUpdateAvailable{false};

  // Fixed by the worker before InitCompleteEvent is set. The texts the
  // administration calls read (LogFilePath, HostId, the product texts) are
  // written and read under SettingsLock, since calls arrive before the start.
  std::string SettingsFilePath;
  std::string LogFilePath;
  std::string ModuleFolder;
  std::string DataFolder;
  std::string CacheFolder;
  std::string FullProductName;
  std::string ShortProductName;
  std::string ProductVersion;
  std::string PurchaseURL;
  std::string LatestVersionURL;
  std::string ProductTla;
  int32_t ProductSku = 0;
  // HostName, HostUrl and DefaultStorageFolder change at run time.
  std::string HostName GUARDED_BY(SettingsLock);
  std::string HostId GUARDED_BY(SettingsLock);
  std::string HostUrl GUARDED_BY(SettingsLock);
  std::string DefaultStorageFolder GUARDED_BY(SettingsLock);

  // HostId in the ANSI code page: the protocol's host key. The worker sets
  // it before InitCompleteEvent; HostKey gives empty text before that.
  void SetHostKey(std::string key);
  std::string HostKey() const;

  // Bit n enables the history events of EventNotificationId n.
  std::atomic<uint64_t> EventMask{0};

  // The bounds of a file-host request's XML texts, of every answer's frame
  // (the largest byte array a reply on the bus carries) and of the history
  // searches one bus caller keeps open, set before the host serves.
  size_t MaxRequestTextBytes = kDefaultMaxRequestTextBytes;
  size_t MaxRequestXmlNodes = kDefaultMaxRequestXmlNodes;
  uint64_t MaxAnswerBytes = kDefaultMaxAnswerBytes;
  size_t MaxHistorySearchesPerCaller = kDefaultMaxHistorySearchesPerCaller;
  // The most components of a client path, set likewise.
  size_t MaxPathDepth = kDefaultMaxPathDepth;

  // Run by the worker once the users are loaded, before the start is
  // complete: settles what a killed run left half done below the storage
  // roots, which the file host reaches and this layer does not. Set before
  // StartEngine; none when empty.
  std::function<void()> SettleStorage;

  // The ranges are held by value; the users and groups with a reference each.
  IPRangeList IPWhiteList GUARDED_BY(IPFilterLock);
  IPRangeList IPBlackList GUARDED_BY(IPFilterLock);
  UserList Users GUARDED_BY(UsersLock);
  RefList<CSyncGroup> SyncGroups GUARDED_BY(SyncGroupsLock);

  platform::CriticalSection SettingsLock;
  platform::CriticalSection IPFilterLock;
  platform::CriticalSection UsersLock;
  platform::CriticalSection SyncGroupsLock;

 private:
  // Clears the events and the settings mutex and lets the log go.
  void CloseEngineObjects();

  // Set once the engine has stopped or failed to start.
  std::atomic<bool> engine_stopped_{false};
  StartOutcome start_;
  std::string HostIdAnsi;
  std::atomic<bool> host_key_set_{false};
  // The settings mutex held between Acquire- and ReleaseSettingsDocument
  // (under SettingsLock).
  std::shared_ptr<platform::CriticalSection> held_settings_mutex_;
};

// Reports to the logs why the write `what` failed and answers the caller:
// E_DISK_FULL on a full disk, E_OUTOFMEMORY, else E_FAIL.
HRESULT ReportFailedWrite(const char* what, const platform::Status& cause);

// Test seam: while it lives, StartEngine fails as if the worker thread could
// not be made.
class ScopedWorkerStartFailure : platform::ScopedTestSeam<bool> {
 public:
  ScopedWorkerStartFailure();
};

#endif  // HOST_ZAV_MASTER_H_
