// The settings file "zavs.xml": its creation, load-and-save cycle, loading and saving.
#include <cinttypes>

#include "common/auto_cs_lock.h"
#include "common/file_log.h"
#include "common/guid_string.h"
#include "host/zav_master.h"
#include "platform/file_system.h"
#include "platform/time.h"

namespace {

constexpr char kSettingsFileName[] = "zavs.xml";
constexpr char kSettingsRoot[] = "xmlRoot";
constexpr int64_t kDefaultEventMask = 7271;

// A name beside the unreadable file that no other file of the folder takes.
std::string AsideName(const std::string& path) {
  platform::CalendarTime now = platform::LocalCalendarNow();
  char stamp[32];
  snprintf(stamp, sizeof(stamp), ".unreadable-%04d%02d%02d-%02d%02d%02d", now.year, now.month,
           now.day, now.hour, now.minute, now.second);
  std::string aside = path + stamp;
  for (int n = 2; platform::PathExists(aside); ++n) aside = path + stamp + "-" + std::to_string(n);
  return aside;
}

bool IsGuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// The host id that the text of a settings file that no longer parses still
// holds, or empty text. Every client's login key is made from it, so it
// outlives the rest of a damaged file.
std::string HostIdInDamagedFile(const std::string& path) {
  platform::Result<std::string> read = platform::ReadWholeFile(path);
  if (!read.ok()) return "";
  const std::string& content = *read;
  size_t start = content.find("<HostId>");
  if (start == std::string::npos) return "";
  start += sizeof("<HostId>") - 1;
  size_t end = content.find("</HostId>", start);
  if (end == std::string::npos) return "";
  std::string_view id = std::string_view(content).substr(start, end - start);
  while (!id.empty() && isspace(static_cast<unsigned char>(id.front()))) id.remove_prefix(1);
  while (!id.empty() && isspace(static_cast<unsigned char>(id.back()))) id.remove_suffix(1);
  return IsGuidText(id) ? std::string(id) : "";
}

}  // namespace

bool CZAVMaster::OpenSettingsFile() {
  CAutoCsLock hold(&SettingsLock);
  SettingsFilePath = DataFolder + kSettingsFileName;
  if (SettingsDocument.LoadFile(SettingsFilePath)) {
    SettingsDocument.Close();
    return true;
  }
  // A file that cannot be parsed is kept for its owner before defaults replace it.
  std::string kept_host_id;
  if (platform::PathExists(SettingsFilePath)) {
    kept_host_id = HostIdInDamagedFile(SettingsFilePath);
    std::string aside = AsideName(SettingsFilePath);
    if (platform::Status moved = platform::RenameNoReplace(SettingsFilePath, aside); !moved.ok()) {
      ReportProblem("OpenSettingsFile - %s cannot be read nor moved aside: %s",
                    SettingsFilePath.c_str(), moved.ToString().c_str());
      return false;
    }
    ReportProblem("OpenSettingsFile - %s is not well-formed XML; kept as %s, defaults take its "
                  "place%s",
                  SettingsFilePath.c_str(), aside.c_str(),
                  kept_host_id.empty() ? "" : " but its HostId");
  }
  bool made = SettingsDocument.CreateNew(kSettingsRoot, "", "");
  if (made && !kept_host_id.empty()) {
    made = SettingsDocument.GetRootElement()->AddChild("HostId")->SetString(kept_host_id);
  }
  made = made && SettingsDocument.Save(SettingsFilePath).ok();
  SettingsDocument.Close();
  return made;
}

NvXml::CXmlDocument* CZAVMaster::AcquireSettingsDocument() {
  CAutoCsLock hold(&SettingsLock);
  std::shared_ptr<platform::CriticalSection> mutex = SettingsMutex.load();
  if (!mutex) return nullptr;  // before the engine starts or after it stopped
  mutex->lock();
  if (!SettingsDocument.LoadFile(SettingsFilePath)) {
    mutex->unlock();
    return nullptr;
  }
  held_settings_mutex_ = std::move(mutex);
  return &SettingsDocument;
}

platform::Status CZAVMaster::ReleaseSettingsDocument(NvXml::CXmlDocument* document) {
  CAutoCsLock hold(&SettingsLock);
  // The logs say why a save failed, whatever the threshold.
  platform::Status saved = document->Save(SettingsFilePath);
  if (!saved.ok()) {
    ReportProblem("ReleaseSettingsDocument - %s not saved: %s", SettingsFilePath.c_str(),
                  saved.ToString().c_str());
  }
  document->Close();
  if (held_settings_mutex_) {
    held_settings_mutex_->unlock();
    held_settings_mutex_.reset();
  }
  return saved;
}

bool CZAVMaster::LoadSettings() {
  CAutoCsLock hold(&SettingsLock);
  bool loaded = false;
  if (NvXml::CXmlDocument* document = AcquireSettingsDocument()) {
    NvXml::CXmlNodePtr root = document->GetRootElement();
    auto element = [&root](const char* name) { return root->GetChild(name, 1); };
    element("Version")->GetInt(0);
    Diagnostics = element("Diagnostics")->GetBool(false);
    Offline = element("Offline")->GetBool(false);
    Paused = element("Paused")->GetBool(false);
    CancelRequested = Paused.load();
    CleanShutdown = element("Shutdown")->GetBool(true);
    DefaultStorageFolder = element("StorageFolder")->GetString();
    NvXml::CXmlNodePtr host_id = element("HostId");
    HostId = host_id->GetString();
    HostUrl = element("HostUrl")->GetString();
    HostName = element("HostName")->GetString();
    EventMask = static_cast<uint64_t>(element("EventMask")->GetInt64(kDefaultEventMask));
    if (HostId.empty()) {
      // Written back at once: every client's key depends on the id.
      HostId = CreateGuidString();
      host_id->SetString(HostId);
    }
    // A load's write-back failing leaves the values loaded.
    (void)ReleaseSettingsDocument(document);
    loaded = true;
    SettingsLoaded = true;
  }
  // The lists come from the settings database whatever became of the file.
  LoadIPFilters();
  LoadUsers();
  LoadSyncGroups();
  LogPrintf(LOG_INFO, "LoadSettings() rc=%d", loaded ? 1 : 0);
  return loaded;
}

bool CZAVMaster::SaveSettings() {
  CAutoCsLock hold(&SettingsLock);
  if (!SettingsLoaded) {
    // The members still hold their values from construction: an empty
    // HostId and mask 0 would be read back by the load.
    LogPrintf(LOG_INFO, "SaveSettings() rc=0");
    ReportProblem("SaveSettings - refused: the settings were never loaded");
    return false;
  }
  bool saved = false;
  NvXml::CXmlDocument* document = AcquireSettingsDocument();
  if (document == nullptr) {
    ReportProblem("SaveSettings - %s not saved: the engine is not running or the file "
                  "cannot be loaded",
                  SettingsFilePath.c_str());
  } else {
    // Rewritten whole: elements the host does not know are dropped.
    document->CreateNew(kSettingsRoot, "", "");
    NvXml::CXmlNodePtr root = document->GetRootElement();
    saved = root->AddChild("Version")->SetInt(1);
    root->AddChild("Diagnostics")->SetBool(Diagnostics);
    root->AddChild("Offline")->SetBool(Offline);
    root->AddChild("Paused")->SetBool(Paused);
    root->AddChild("Shutdown")->SetBool(CleanShutdown);
    root->AddChild("StorageFolder")->SetString(DefaultStorageFolder);
    root->AddChild("HostId")->SetString(HostId);
    root->AddChild("HostUrl")->SetString(HostUrl);
    root->AddChild("HostName")->SetString(HostName);
    root->AddChild("EventMask")->SetInt64(static_cast<int64_t>(EventMask.load()));
    // A file that was not written is no save (ReleaseSettingsDocument
    // reports why), whatever the document held.
    saved = ReleaseSettingsDocument(document).ok() && saved;
  }
  LogPrintf(LOG_INFO, "SaveSettings() rc=%d", saved ? 1 : 0);
  return saved;
}
