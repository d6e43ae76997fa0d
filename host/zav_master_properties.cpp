// The host properties of IZAVMaster: diagnostics, pause, offline, texts,
// settings flush, log copies and the update check.
#include <string_view>

#include "common/auto_cs_lock.h"
#include "common/file_log.h"
#include "common/path_utils.h"
#include "common/xml_node.h"
#include "host/update_check.h"
#include "host/zav_master.h"
#include "platform/confined_root.h"
#include "platform/file_system.h"
#include "platform/object_model/call_context.h"
#include "platform/time.h"

namespace {

// The text properties copy between the master's members and the caller under SettingsLock, while
// the flags Diagnostics, Paused, Offline and CancelRequested are read and set without it. Setters
// leave the settings file alone; FlushSettings writes it, and refuses until a load has finished. A
// pause or offline change sets its flags first, then records a history event and signals the
// worker, so a woken worker finds the new state. Slow work, such as copying a log or asking for a
// new version, runs on copies taken under the lock.
constexpr char kHostUrlSuffix[] = "/ZAVWebConnect";

void RecordServiceEvent(CZAVMaster* master, EventNotificationId id) {
  master->HistoryLog.AddEvent(id, ENT_Information, EST_System, 0, 0);
}

// The local pointer keeps the event alive through Set, even if another thread replaces WakeEvent
// meanwhile. Without an event nothing happens.
void WakeWorker(CZAVMaster* master) {
  if (std::shared_ptr<platform::Event> wake = master->WakeEvent.load()) wake->Set();
}

}  // namespace

HRESULT CZAVMaster::get_Diagnostics(VARIANT_BOOL* pVal) {
  *pVal = ToVariantBool(Diagnostics);
  return S_OK;
}

HRESULT CZAVMaster::put_Diagnostics(VARIANT_BOOL newVal) {
  // Just -1 counts as true here, so a caller that passes 1 switches diagnostics off.
  Diagnostics = newVal == VARIANT_TRUE;
  if (std::shared_ptr<CFileLog> log = g_pFileLog.load()) log->SetLevel(Diagnostics ? 0 : LOG_OFF);
  return S_OK;
}

HRESULT CZAVMaster::CopyDiagnosticLogs(const std::string& CopyToPath) {
  std::string log_path;
  {
    // Held for the copy of the path alone, so other callers need not wait for the file work below.
    CAutoCsLock hold(&SettingsLock);
    log_path = LogFilePath;
  }
  platform::CalendarTime now = platform::LocalCalendarNow();
  char stamp[32];
  snprintf(stamp, sizeof(stamp), "%04d%02d%02d-%02d%02d%02d", now.year, now.month, now.day,
           now.hour, now.minute, now.second);
  std::string name = std::string("BrenmoorDiagnosticLogs_") + stamp + ".txt";
  // A new file in the folder opened once, renamed over the name and given to
  // the administrator who asked. A failed copy is not reported.
  platform::Result<platform::ConfinedRoot> folder = platform::ConfinedRoot::Open(CopyToPath);
  // A folder that failed to open passes its status on, so the one check below covers both failures
  // and guards the use of folder.
  platform::Result<std::string> content =
      folder.ok() ? platform::ReadWholeFile(log_path) : folder.status();
  if (content.ok()) {
    (void)folder->ReplaceFile(name, *content, platform::CallerFileOwner());
  }
  return S_OK;
}

// The exchange reads and clears the flag in one step, so one update is reported to one caller.
HRESULT CZAVMaster::get_NewUserUpdateAvailable(VARIANT_BOOL* pVal) {
  CAutoCsLock hold(&SettingsLock);
  *pVal = ToVariantBool(NewUserUpdateAvailable.exchange(false));
  return S_OK;
}

HRESULT CZAVMaster::get_DefaultStorageFolder(std::string* pVal) {
  CAutoCsLock hold(&SettingsLock);
  *pVal = DefaultStorageFolder;
  return S_OK;
}

HRESULT CZAVMaster::put_DefaultStorageFolder(const std::string& newVal) {
  if (!NvXml::IsXmlText(newVal)) return E_INVALIDARG;  // the settings file could not hold it
  if (!newVal.empty() && !IsAbsoluteFolderPath(newVal)) return E_INVALIDARG;  // empty: none
  CAutoCsLock hold(&SettingsLock);
  DefaultStorageFolder = newVal;
  return S_OK;
}

HRESULT CZAVMaster::get_HostId(std::string* pVal) {
  CAutoCsLock hold(&SettingsLock);
  *pVal = HostId;
  return S_OK;
}

HRESULT CZAVMaster::get_HostUrl(std::string* pVal) {
  CAutoCsLock hold(&SettingsLock);
  // One pass over the kept text: removing a copy never makes a new one.
  const std::string_view suffix = kHostUrlSuffix;
  std::string url;
  size_t from = 0;
  // Text between matches is copied and the search resumes behind each match, so text already
  // copied is not searched again.
  for (size_t at; (at = HostUrl.find(suffix, from)) != std::string::npos;) {
    url.append(HostUrl, from, at - from);
    from = at + suffix.size();
  }
  url.append(HostUrl, from);
  *pVal = url;
  return S_OK;
}

HRESULT CZAVMaster::put_HostUrl(const std::string& newVal) {
  if (!NvXml::IsXmlText(newVal)) return E_INVALIDARG;
  CAutoCsLock hold(&SettingsLock);
  // The suffix is added even to empty text or to a url that already ends in it.
  HostUrl = newVal + kHostUrlSuffix;
  return S_OK;
}

HRESULT CZAVMaster::get_HostName(std::string* pVal) {
  CAutoCsLock hold(&SettingsLock);
  *pVal = HostName;
  return S_OK;
}

HRESULT CZAVMaster::put_HostName(const std::string& newVal) {
  if (!NvXml::IsXmlText(newVal)) return E_INVALIDARG;
  CAutoCsLock hold(&SettingsLock);
  HostName = newVal;
  return S_OK;
}

HRESULT CZAVMaster::FlushSettings() {
  if (!AwaitLoaded(SettingsLoaded)) return E_NOT_READY;
  return SaveSettings() ? S_OK : E_FAIL;
}

HRESULT CZAVMaster::get_Paused(VARIANT_BOOL* pVal) {
  *pVal = ToVariantBool(Paused);
  return S_OK;
}

HRESULT CZAVMaster::put_Paused(VARIANT_BOOL newVal) {
  bool paused = newVal == VARIANT_TRUE;
  Paused = paused;
  // A cancel left set would outlast the pause it came with; pausing itself does not touch it.
  if (!paused) CancelRequested = false;
  RecordServiceEvent(this, paused ? ENID_ServicePaused : ENID_ServiceResumed);
  WakeWorker(this);
  return S_OK;
}

HRESULT CZAVMaster::get_Offline(VARIANT_BOOL* pVal) {
  *pVal = ToVariantBool(Offline);
  return S_OK;
}

HRESULT CZAVMaster::put_Offline(VARIANT_BOOL newVal) {
  bool offline = newVal == VARIANT_TRUE;
  Offline = offline;
  // Leaving offline also ends a pause, whereas going offline keeps Paused as it was.
  if (!offline) {
    Paused = false;
    CancelRequested = false;
  }
  RecordServiceEvent(this, offline ? ENID_ServiceOffline : ENID_ServiceResumed);
  WakeWorker(this);
  return S_OK;
}

HRESULT CZAVMaster::ForceCancel() {
  CancelRequested = true;
  return S_OK;
}

HRESULT CZAVMaster::IsNewVersionAvailable(std::string* Ver, std::string* Http) {
  std::optional<std::string> url;
  std::string version;
  {
    // The check runs after this block, so a slow server does not hold up users of SettingsLock.
    CAutoCsLock hold(&SettingsLock);
    url = FormatLatestVersionUrl(LatestVersionURL, ProductSku, ProductTla);
    version = ProductVersion;
  }
  CheckForNewVersion(url, version, platform::HttpTimeouts{}, Ver, Http);
  return S_OK;
}
