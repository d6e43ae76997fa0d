// CUser: the IUser properties and the storage-available figure.
#include "host/user.h"

#include <limits>

#include "common/auto_cs_lock.h"
#include "common/guid_string.h"
#include "common/path_utils.h"
#include "host/zav_master.h"
#include "platform/volume_space.h"

// Only raises a flag on the master to say that a user changed; it stores nothing. SaveSettings
// does the writing.
void CUser::MarkChange() {
  master_->NewUserUpdateAvailable = true;
}

HRESULT CUser::ReadText(TextMember member, std::string* pVal) {
  CAutoCsLock hold(&Lock);
  *pVal = this->*member;
  return S_OK;
}

// The flag is raised under the same lock as the change. The caller passes false where a change
// shouldn't raise it, as put_SyncGroupId does.
HRESULT CUser::WriteText(TextMember member, const std::string& newVal, bool mark_change) {
  CAutoCsLock hold(&Lock);
  this->*member = newVal;
  if (mark_change) MarkChange();
  return S_OK;
}

template <class T, class Out>
HRESULT CUser::ReadNumber(const std::atomic<T>& member, Out* pVal) {
  // The member is atomic, but taking Lock makes the read wait for a setter that changes several
  // members together, such as put_StorageLimit.
  CAutoCsLock hold(&Lock);
  *pVal = static_cast<Out>(member.load());
  return S_OK;
}

template <class T, class In>
HRESULT CUser::WriteNumber(std::atomic<T>* member, In newVal) {
  CAutoCsLock hold(&Lock);
  *member = newVal;
  MarkChange();
  return S_OK;
}

HRESULT CUser::get_Id(std::string* pVal) {
  CAutoCsLock hold(&Lock);
  // The id is made on first request and kept from then on. Reading it therefore turns a user
  // without an id into one for whom get_IsValid reports true.
  if (Id.empty()) Id = CreateGuidString();
  *pVal = Id;
  return S_OK;
}

HRESULT CUser::get_IsValid(VARIANT_BOOL* pVal) {
  CAutoCsLock hold(&Lock);
  *pVal = ToVariantBool(!Id.empty());
  return S_OK;
}

HRESULT CUser::get_FriendlyName(std::string* pVal) { return ReadText(&CUser::FriendlyName, pVal); }
HRESULT CUser::put_FriendlyName(const std::string& newVal) {
  return WriteText(&CUser::FriendlyName, newVal, true);
}
HRESULT CUser::get_Description(std::string* pVal) { return ReadText(&CUser::Description, pVal); }
HRESULT CUser::put_Description(const std::string& newVal) {
  return WriteText(&CUser::Description, newVal, true);
}
HRESULT CUser::get_AccessId(std::string* pVal) { return ReadText(&CUser::AccessId, pVal); }

// Doesn't go through WriteText because two members change, and both must do so under one hold of
// the lock.
HRESULT CUser::put_AccessId(const std::string& newVal) {
  CAutoCsLock hold(&Lock);
  AccessId = newVal;
  // A new activation code voids the password until the activating login.
  FriendlyPass.clear();
  MarkChange();
  return S_OK;
}

// A user counts as activated while no activation code is left, so put_AccessId with a non-empty
// code makes this false again.
HRESULT CUser::get_IsActivated(VARIANT_BOOL* pVal) {
  CAutoCsLock hold(&Lock);
  *pVal = ToVariantBool(AccessId.empty());
  return S_OK;
}

HRESULT CUser::get_ManuallyPaused(VARIANT_BOOL* pVal) {
  CAutoCsLock hold(&Lock);
  *pVal = ToVariantBool(ManuallyPaused);
  return S_OK;
}

HRESULT CUser::put_ManuallyPaused(VARIANT_BOOL newVal) {
  CAutoCsLock hold(&Lock);
  bool paused = IsVariantTrue(newVal);
  ManuallyPaused = paused;
  // Resuming also withdraws a cancel asked for through ForceCancel; otherwise it would still stand
  // after the resume. Pausing leaves the flag as it is.
  if (!paused) CancelRequested = false;
  master_->HistoryLog.AddEventText(paused ? ENID_UserPaused : ENID_UserResumed, ENT_Information,
                                   EST_User, FriendlyName, Id);
  MarkChange();
  return S_OK;
}

HRESULT CUser::get_LoggedIn(VARIANT_BOOL* pVal) {
  CAutoCsLock hold(&Lock);
  *pVal = ToVariantBool(!SessionId.empty());
  return S_OK;
}

HRESULT CUser::get_UserStatus(::UserStatus* pVal) { return ReadNumber(UserStatus, pVal); }

HRESULT CUser::get_StorageLimit(uint64_t* pVal) { return ReadNumber(StorageLimit, pVal); }

HRESULT CUser::put_StorageLimit(uint64_t newVal) {
  CAutoCsLock hold(&Lock);
  StorageLimit = newVal;
  // Must follow the assignment, as it reads the new limit. It takes Lock again on the same thread,
  // so Lock has to be re-entrant.
  UpdateStorageAvailable();
  MarkChange();
  return S_OK;
}

HRESULT CUser::get_StorageAvailable(uint64_t* pVal) { return ReadNumber(StorageAvailable, pVal); }

HRESULT CUser::get_StorageUsed(uint64_t* pVal) { return ReadNumber(StorageUsed, pVal); }

HRESULT CUser::get_BandwidthLimit(uint64_t* pVal) { return ReadNumber(BandwidthLimit, pVal); }

HRESULT CUser::put_BandwidthLimit(uint64_t newVal) { return WriteNumber(&BandwidthLimit, newVal); }

HRESULT CUser::get_BandwidthAvailable(uint64_t* pVal) {
  CAutoCsLock hold(&Lock);
  // Both values are copied once, so the test and the subtraction below use the same numbers even
  // if usage is counted meanwhile.
  uint64_t limit = BandwidthLimit, used = BandwidthUsed;
  // A limit of 0 means unlimited and is reported as the largest value. Otherwise the rest is held
  // at 0: limit 100 with 130 used gives 0, where an unsigned subtraction would wrap to a huge
  // number.
  if (limit == 0) {
    *pVal = std::numeric_limits<uint64_t>::max();
  } else {
    *pVal = limit > used ? limit - used : 0;
  }
  return S_OK;
}

HRESULT CUser::get_BandwidthUsed(uint64_t* pVal) {
  *pVal = BandwidthUsed;
  return S_OK;
}

HRESULT CUser::get_BandwidthCycle(TimeframeLimit* pVal) { return ReadNumber(BandwidthCycle, pVal); }

HRESULT CUser::put_BandwidthCycle(TimeframeLimit newVal) { return WriteNumber(&BandwidthCycle, newVal); }

HRESULT CUser::get_StorageFolder(std::string* pVal) {
  return ReadText(&CUser::StorageFolder, pVal);
}
// A relative path is refused before anything changes, so the old folder and its open root stay in
// use.
HRESULT CUser::put_StorageFolder(const std::string& newVal) {
  // Empty is no folder at all.
  if (!newVal.empty() && !IsAbsoluteFolderPath(newVal)) return E_INVALIDARG;
  HRESULT hr = WriteText(&CUser::StorageFolder, newVal, true);
  // Requests open the root anew; the old folder's volume is not held busy.
  StorageRoot.Release();
  return hr;
}

HRESULT CUser::get_AccessDate(DATE* pVal) {
  CAutoCsLock hold(&Lock);
  *pVal = AccessDate.value;
  return S_OK;
}

HRESULT CUser::get_CreationDate(DATE* pVal) {
  CAutoCsLock hold(&Lock);
  *pVal = CreationDate.value;
  return S_OK;
}

// The figures are for the whole volume that holds the folder, not for this user's files: 100 bytes
// in total with 30 free give 70 used.
HRESULT CUser::GetPhysicalStorageStats(uint64_t* TotalBytes, uint64_t* UsedBytes) {
  CAutoCsLock hold(&Lock);
  platform::VolumeSpace space;
  if (platform::GetVolumeSpace(StorageFolder, &space)) {
    *TotalBytes = space.total_bytes;
    *UsedBytes = space.total_bytes - space.free_bytes;
  }
  return S_OK;
}

// Month 0 is the first entry; numbers from kMonths on give 0 instead of reading past the array.
HRESULT CUser::GetBandwidthUsageForMonth(uint32_t MonthsAgo, uint64_t* Bandwidth) {
  *Bandwidth = MonthsAgo < kMonths ? BW[MonthsAgo].load() : 0;
  return S_OK;
}

HRESULT CUser::GetStorageUsageForMonth(uint32_t MonthsAgo, uint64_t* Storage) {
  *Storage = MonthsAgo < kMonths ? ST[MonthsAgo].load() : 0;
  return S_OK;
}

// Only raises the flag. It stays up until the user is resumed, or until a restore undoes a pause.
HRESULT CUser::ForceCancel() {
  CAutoCsLock hold(&Lock);
  CancelRequested = true;
  return S_OK;
}

HRESULT CUser::SaveSettings() {
  // Held over both the write and the restore, so no setter working under Lock can slip a change in
  // between that the restore would wipe out.
  CAutoCsLock hold(&Lock);
  platform::Status saved = master_->UpdateUserRecord(this);
  if (saved.ok()) return S_OK;
  // The changes since the last save would be gone after a restart: they go
  // now, so the host does what its stored row says.
  RestoreStoredSettings();
  return ReportFailedWrite("SaveSettings - the user's settings were not saved", saved);
}

HRESULT CUser::get_UserType(::UserType* pVal) {
  *pVal = static_cast<::UserType>(UserType.load());
  return S_OK;
}

HRESULT CUser::put_UserType(::UserType newVal) {
  UserType = newVal;
  // The type picks the root's name.
  StorageRoot.Release();
  return S_OK;
}

HRESULT CUser::get_SyncGroupId(std::string* pVal) { return ReadText(&CUser::SyncGroupId, pVal); }
// The group has a part in choosing the storage root, so the open root is released once the new id
// is in place.
HRESULT CUser::put_SyncGroupId(const std::string& newVal) {
  HRESULT hr = WriteText(&CUser::SyncGroupId, newVal, false);
  StorageRoot.Release();
  return hr;
}

void CUser::UpdateStorageAvailable() {
  CAutoCsLock hold(&Lock);
  platform::VolumeSpace space;
  // Without a folder, or with a volume that can't be asked, nothing is available, whatever the
  // limit says.
  if (StorageFolder.empty() || !platform::GetVolumeSpace(StorageFolder, &space)) {
    StorageAvailable = 0;
  } else {
    // A limit other than 0 is taken as the figure itself; with limit 0 it is the free space of the
    // volume.
    StorageAvailable = StorageLimit != 0 ? StorageLimit.load() : space.free_bytes;
  }
  MarkChange();
}

// Takes the copy that RestoreStoredSettings goes back to, so it belongs right after the row was
// written. It doesn't lock, so the caller must keep the members from changing meanwhile. The
// values are listed in the order in which Settings declares its members.
void CUser::NoteSettingsStored() {
  stored_settings_ = Settings{FriendlyName,   Description,    FriendlyPass,   AccessId,
                              StorageFolder,  SyncGroupId,    ManuallyPaused, StorageLimit,
                              BandwidthLimit, BandwidthCycle, UserType};
}

void CUser::RestoreStoredSettings() {
  // Nothing was noted as stored yet, so there is nothing to go back to and the current values
  // stay.
  if (!stored_settings_) return;
  const Settings& stored = *stored_settings_;
  // Compared before the assignments below, after which the difference could no longer be seen.
  bool root_changed = StorageFolder != stored.StorageFolder ||
                      SyncGroupId != stored.SyncGroupId || UserType != stored.UserType;
  // Undoing a pause is a resume, so it clears the cancel flag as put_ManuallyPaused does. This too
  // needs the value from before the restore.
  if (ManuallyPaused && !stored.ManuallyPaused) CancelRequested = false;
  FriendlyName = stored.FriendlyName;
  Description = stored.Description;
  FriendlyPass = stored.FriendlyPass;
  AccessId = stored.AccessId;
  StorageFolder = stored.StorageFolder;
  SyncGroupId = stored.SyncGroupId;
  ManuallyPaused = stored.ManuallyPaused;
  StorageLimit = stored.StorageLimit;
  BandwidthLimit = stored.BandwidthLimit;
  BandwidthCycle = stored.BandwidthCycle;
  UserType = stored.UserType;
  // As the setters do: the folder, group or type pick the root.
  if (root_changed) StorageRoot.Release();
  // Comes after the folder and the limit are back, since the figure is worked out from both.
  UpdateStorageAvailable();
  MarkChange();
}
