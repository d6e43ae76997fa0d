// CUser: one user of the host with its settings, limits, session, counters and
// monthly statistics.
#ifndef HOST_USER_H_
#define HOST_USER_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "interfaces/zav_serve_lib.h"
#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/kept_root.h"
#include "platform/thread_annotations.h"
#include "platform/time.h"

class CZAVMaster;

class CUser : public IUser {
 public:
  static constexpr int kMonths = 13;  // index 0 is the current month

  // `master` is the one that lists the user, or will: its settings database
  // stores the user's row, its history records the user's pauses. It
  // outlives the user.
  explicit CUser(CZAVMaster* master) : master_(master) {}
  CZAVMaster* master() const { return master_; }

  // IUser.
  HRESULT get_Id(std::string* pVal) override;
  HRESULT get_IsValid(VARIANT_BOOL* pVal) override;
  HRESULT get_FriendlyName(std::string* pVal) override;
  HRESULT put_FriendlyName(const std::string& newVal) override;
  HRESULT get_Description(std::string* pVal) override;
  HRESULT put_Description(const std::string& newVal) override;
  HRESULT get_AccessId(std::string* pVal) override;
  HRESULT put_AccessId(const std::string& newVal) override;
  HRESULT get_IsActivated(VARIANT_BOOL* pVal) override;
  HRESULT get_ManuallyPaused(VARIANT_BOOL* pVal) override;
  HRESULT put_ManuallyPaused(VARIANT_BOOL newVal) override;
  HRESULT get_LoggedIn(VARIANT_BOOL* pVal) override;
  HRESULT get_UserStatus(::UserStatus* pVal) override;
  HRESULT get_StorageLimit(uint64_t* pVal) override;
  HRESULT put_StorageLimit(uint64_t newVal) override;
  HRESULT get_StorageAvailable(uint64_t* pVal) override;
  HRESULT get_StorageUsed(uint64_t* pVal) override;
  HRESULT get_BandwidthLimit(uint64_t* pVal) override;
  HRESULT put_BandwidthLimit(uint64_t newVal) override;
  HRESULT get_BandwidthAvailable(uint64_t* pVal) override;
  HRESULT get_BandwidthUsed(uint64_t* pVal) override;
  HRESULT get_BandwidthCycle(TimeframeLimit* pVal) override;
  HRESULT put_BandwidthCycle(TimeframeLimit newVal) override;
  HRESULT get_StorageFolder(std::string* pVal) override;
  HRESULT put_StorageFolder(const std::string& newVal) override;
  HRESULT get_AccessDate(DATE* pVal) override;
  HRESULT get_CreationDate(DATE* pVal) override;
  HRESULT GetPhysicalStorageStats(uint64_t* TotalBytes, uint64_t* UsedBytes) override;
  HRESULT GetBandwidthUsageForMonth(uint32_t MonthsAgo, uint64_t* Bandwidth) override;
  HRESULT GetStorageUsageForMonth(uint32_t MonthsAgo, uint64_t* Storage) override;
  HRESULT ForceCancel() override;
  HRESULT BuildStorageDeviceConfigurationFile(const std::string& TargetPath,
                                              std::string* ResultingFilename) override;
  HRESULT SaveSettings() override;
  HRESULT get_UserType(::UserType* pVal) override;
  HRESULT put_UserType(::UserType newVal) override;
  HRESULT get_SyncGroupId(std::string* pVal) override;
  HRESULT put_SyncGroupId(const std::string& newVal) override;

  // StorageAvailable := the limit, or the free bytes of the folder's volume
  // when there is none; 0 without a folder or a readable volume.
  void UpdateStorageAvailable();
  // StorageUsed := the bytes of the piece files below StorageFolder/Id; kept
  // as it was when `stop` is set during the scan.
  void RecalculateStorageUsed(const platform::Event* stop);

  // Notes the settings as the user's row now holds them (once it was written
  // or read); under the field lock.
  void NoteSettingsStored() REQUIRES(Lock);

  // The user's field lock: guards the texts and the dates. Re-entrant.
  platform::CriticalSection Lock;
  std::string Id GUARDED_BY(Lock);  // lower-case GUID text; empty until added or first read
  std::string FriendlyName GUARDED_BY(Lock);
  std::string Description GUARDED_BY(Lock);
  std::string FriendlyPass GUARDED_BY(Lock);
  std::string AccessId GUARDED_BY(Lock);  // empty once the account is activated
  std::string StorageFolder GUARDED_BY(Lock);
  std::string SessionId GUARDED_BY(Lock);  // empty while no session is open
  std::string SessionIPAddress GUARDED_BY(Lock);
  std::string SyncGroupId GUARDED_BY(Lock);  // empty for none
  std::string SessionKey GUARDED_BY(Lock);   // SessionId in the ANSI code page

  // Flags and counters are whole values that requests change without the
  // field lock while they hold a reference.
  std::atomic<bool> ManuallyPaused{false};
  std::atomic<bool> CancelRequested{false};
  std::atomic<bool> StatsDirty{false};
  std::atomic<int32_t> UserStatus{US_idle};
  std::atomic<uint64_t> StorageLimit{0};
  std::atomic<uint64_t> StorageAvailable{0};
  std::atomic<uint64_t> StorageUsed{0};
  std::atomic<uint64_t> BandwidthLimit{0};
  std::atomic<uint64_t> BandwidthUsed{0};
  platform::OleDate NextCycleDate GUARDED_BY(Lock);    // UTC
  platform::OleDate CreationDate GUARDED_BY(Lock);     // local time
  platform::OleDate AccessDate GUARDED_BY(Lock);       // local time
  platform::OleDate LastWriteAccess GUARDED_BY(Lock);  // UTC
  std::atomic<int32_t> BandwidthCycle{TL_Unknown};
  std::atomic<uint64_t> BW[kMonths] = {};
  std::atomic<uint64_t> ST[kMonths] = {};
  std::atomic<int32_t> UserType{UT_Archive};
  // The storage root requests reach the user's files through, kept open from
  // one request to the next; let go at logout, removal and a change of folder.
  platform::KeptRoot StorageRoot;

 private:
  // Tells the administration program that a user's settings changed.
  void MarkChange();
  // A text member, which ReadText copies and WriteText sets under the field lock.
  using TextMember = std::string CUser::*;
  HRESULT ReadText(TextMember member, std::string* pVal);
  HRESULT WriteText(TextMember member, const std::string& newVal, bool mark_change);
  // Reads a number member under the field lock, as the interface's type.
  template <class T, class Out>
  HRESULT ReadNumber(const std::atomic<T>& member, Out* pVal);
  // Sets a number member under the field lock and marks a change.
  template <class T, class In>
  HRESULT WriteNumber(std::atomic<T>* member, In newVal);
  // Puts back the settings last noted as stored, so that a failed save
  // leaves the user as a restart would find it; under the field lock.
  void RestoreStoredSettings() REQUIRES(Lock);

  // The members of the user's row that IUser changes.
  struct Settings {
    std::string FriendlyName, Description, FriendlyPass, AccessId, StorageFolder, SyncGroupId;
    bool ManuallyPaused = false;
    uint64_t StorageLimit = 0, BandwidthLimit = 0;
    int32_t BandwidthCycle = 0, UserType = 0;
  };
  // Empty until the row was first written or read. Field lock.
  std::optional<Settings> stored_settings_ GUARDED_BY(Lock);
  CZAVMaster* const master_;
};

#endif  // HOST_USER_H_
