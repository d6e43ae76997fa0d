// The engine: StartEngine, the worker thread, ShutdownEngine and SyncStartup.
#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>
#include <thread>

#include "common/auto_cs_lock.h"
#include "common/file_log.h"
#include "common/file_utils.h"
#include "host/data_folder.h"
#include "host/product_info.h"
#include "host/user.h"
#include "host/work_folder.h"
#include "host/zav_master.h"
#include "platform/folder_tree.h"
#include "platform/system_paths.h"
#include "platform/text.h"

namespace {

constexpr uint64_t kLogSizeCap = 20971520;
constexpr uint32_t kWorkerWaitMs = 86400000;
constexpr auto kSyncStartupPoll = std::chrono::milliseconds(500);
// How long a call that needs the loaded lists or settings waits for a start
// that is running or about to run, and how often it looks for one.
constexpr auto kLoadedStateWait = std::chrono::seconds(60);
constexpr auto kLoadedStatePoll = std::chrono::milliseconds(20);

std::atomic<bool> g_fail_worker_start{false};

void RecordSystemEvent(CZAVMaster* master, EventNotificationId id) {
  master->HistoryLog.AddEvent(id, ENT_Information, EST_System, 0, 0);
}

// Deletes what the start set aside in the work folders of the users' roots:
// the roots are read under UsersLock, the trees deleted without it, while
// requests and imports work in work folders of their own.
void ClearWorkSetAside(CZAVMaster* master, const platform::Event* stop) {
  std::set<StorageRootName> roots;
  {
    CAutoCsLock hold(&master->UsersLock);
    roots = WorkFolderRoots(master->Users);
  }
  for (const auto& [storage_folder, leaf] : roots) {
    if (stop->IsSet()) return;  // the rest goes at the next start
    ClearSetAsideWork(storage_folder, leaf, stop);
  }
}

// Recounts every user's used storage, from the last user to the first.
void RecalculateUsersStorage(CZAVMaster* master, const platform::Event* stop) {
  CAutoCsLock hold(&master->UsersLock);
  master->Users.ForEach(UserList::Order::kNewestFirst, [&](CUser* user) { user->RecalculateStorageUsed(stop); });
}

// Frees the IP ranges, then saves every user's changed statistics and lets
// the users go. The sync groups stay.
void ReleaseListsAtExit(CZAVMaster* master) {
  {
    CAutoCsLock hold(&master->IPFilterLock);
    master->IPFiltersLoaded = false;
    master->IPWhiteList.Clear();
    master->IPBlackList.Clear();
  }
  CAutoCsLock hold(&master->UsersLock);
  master->UsersLoaded = false;
  std::vector<platform::ComPtr<CUser>> users = master->Users.RemoveAll();
  // Each user's rewrite is its own transaction: one that fails keeps that
  // user's previous row and the others are still saved. Nobody is left to
  // answer, so the logs say how many were lost, and why.
  size_t unsaved = 0;
  platform::Status first_failure;
  for (auto user = users.rbegin(); user != users.rend(); ++user) {
    platform::Status saved = master->SaveUserStats(user->get());
    if (saved.ok()) continue;
    if (unsaved++ == 0) first_failure = std::move(saved);
  }
  if (unsaved != 0) {
    ReportProblem("MainWorkerThread - the statistics of %zu of %zu users were not saved: %s",
                  unsaved, users.size(), first_failure.ToString().c_str());
  }
}

// Resolves and creates the folders, opens the log and the databases, and
// loads the product information and the settings. Returns what did not load;
// empty text when all of it did.
std::string SetUpWorker(CZAVMaster* master, std::string* data_folder_problem) {
  master->DataFolder = ResolveDataFolder(data_folder_problem);
  (void)platform::CreateFolders(master->DataFolder);  // judged by what is there next
  if (!IsDirectory(master->DataFolder)) {
    if (!data_folder_problem->empty()) *data_folder_problem += "; ";
    *data_folder_problem += "Data folder \"" + master->DataFolder + "\" is not a usable folder";
  }

  std::string log_path = master->DataFolder + "Diagnostics/";
  (void)platform::CreateFolders(log_path);  // a log that cannot be made stays closed
  log_path += "Caldrin.log";
  {
    CAutoCsLock hold(&master->SettingsLock);  // CopyDiagnosticLogs reads it
    master->LogFilePath = log_path;
  }
  if (std::shared_ptr<CFileLog> log = g_pFileLog.load()) {
    log->Create(log_path, LOG_OFF, true, false, false, false, false);
    log->size_cap = kLogSizeCap;
  }

  master->CacheFolder = master->DataFolder + "Cache/";
  (void)platform::CreateFolders(master->CacheFolder);  // shows when the databases open
  master->ModuleFolder = platform::ExecutableFolder();

  // A database that cannot be opened fails each call that needs it.
  (void)master->SettingsDatabase.Initialize(master->CacheFolder, "zavs.db");
  (void)master->HistoryLog.Initialize(master->CacheFolder, "historylog.db");
  (void)master->SyncActionsDatabase.Initialize(master->CacheFolder, "syncactions.db");

  std::string missing;
  auto note = [&missing](bool loaded, const std::string& what) {
    if (!loaded) missing += (missing.empty() ? "" : ", ") + what;
  };
  note(master->LoadProductInfo(), master->ModuleFolder + kProductInfoFileName);
  note(master->OpenSettingsFile(), master->DataFolder + "zavs.xml");
  note(master->LoadSettings(), "the settings");
  return missing;
}

void MainWorkerThread(CZAVMaster* master, std::shared_ptr<platform::Event> init_complete,
                      std::shared_ptr<platform::Event> stop,
                      std::shared_ptr<platform::Event> wake, CZAVMaster::StartOutcome* outcome) {
  std::string data_folder_problem;
  std::string missing = SetUpWorker(master, &data_folder_problem);
  std::string host_id;
  {
    CAutoCsLock hold(&master->SettingsLock);
    host_id = master->HostId;
  }
  master->SetHostKey(platform::Utf8ToAnsi(host_id).value_or(host_id));
  if (std::shared_ptr<CFileLog> log = g_pFileLog.load()) {
    log->SetLevel(master->Diagnostics ? 0 : LOG_OFF);
  }
  if (!data_folder_problem.empty()) ReportProblem("%s", data_folder_problem.c_str());

  RecordSystemEvent(master, master->CleanShutdown ? ENID_Startup : ENID_RecoverStartup);
  // Saved at once, so a run that ends without its exit work shows as unclean.
  master->CleanShutdown = false;
  master->SaveSettings();

  if (!missing.empty()) {
    outcome->problem = "missing settings: cannot load " + missing;
    outcome->failed = true;
  } else if (master->SettleStorage) {
    master->SettleStorage();
  }
  LogPrintf(LOG_INFO, "MainWorkerThread - init complete");
  init_complete->Set();

  if (!missing.empty()) {
    LogPrintf(LOG_INFO, "missing settings");
  } else {
    bool first_pass = true;
    while (!stop->IsSet()) {
      if (first_pass) {
        ClearWorkSetAside(master, stop.get());
        RecalculateUsersStorage(master, stop.get());
        first_pass = false;
      }
      wake->WaitFor(kWorkerWaitMs);
    }
  }

  LogPrintf(LOG_INFO, "MainWorkerThread - exiting");
  ReleaseListsAtExit(master);
  RecordSystemEvent(master, ENID_Shutdown);
  master->CleanShutdown = true;
  master->SaveSettings();
  LogPrintf(LOG_INFO, "MainWorkerThread - done");
}

}  // namespace

ScopedWorkerStartFailure::ScopedWorkerStartFailure()
    : ScopedTestSeam([](bool fail) { return g_fail_worker_start.exchange(fail); }, true) {}

platform::Status CZAVMaster::StartEngine() {
  AddRef();  // the engine's own reference, released by ShutdownEngine
  std::shared_ptr<platform::Event> init_complete;
  try {
    g_pFileLog.store(std::make_shared<CFileLog>());
    SettingsMutex.store(std::make_shared<platform::CriticalSection>());
    init_complete = std::make_shared<platform::Event>(platform::Event::Reset::kManual);
    auto stop = std::make_shared<platform::Event>(platform::Event::Reset::kManual);
    auto wake = std::make_shared<platform::Event>(platform::Event::Reset::kAutomatic);
    InitCompleteEvent.store(init_complete);
    StopEvent.store(stop);
    WakeEvent.store(wake);
    if (g_fail_worker_start) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    WorkerThread =
        std::thread(MainWorkerThread, this, init_complete, stop, wake, &start_);
  } catch (const std::exception& error) {
    start_.problem = std::string("cannot start the worker: ") + error.what();
    start_.failed = true;
    // Callers already waiting for the start learn of its failure.
    if (init_complete) init_complete->Set();
    CloseEngineObjects();
    Release();
  }
  if (!start_.failed) init_complete->Wait();
  if (!start_.failed) return platform::Status::Ok();
  // After a failed load the worker has gone on to its exit work at once.
  ReportProblem("StartEngine - %s", start_.problem.c_str());
  return platform::Status::Failed("start engine", "", start_.problem);
}

uint32_t CZAVMaster::ShutdownEngine() {
  if (!WorkerThread.joinable()) return 0;  // never started, or already stopped
  LogPrintf(LOG_INFO, "ShutdownEngine - worker thread");
  if (std::shared_ptr<platform::Event> stop = StopEvent.load()) stop->Set();
  if (std::shared_ptr<platform::Event> wake = WakeEvent.load()) wake->Set();
  WorkerThread.join();
  CloseEngineObjects();
  return Release();
}

void CZAVMaster::CloseEngineObjects() {
  // Cleared before they go: callers in flight find them missing and skip them.
  engine_stopped_ = true;
  InitCompleteEvent.store(nullptr);
  StopEvent.store(nullptr);
  WakeEvent.store(nullptr);
  SettingsMutex.store(nullptr);
  LogPrintf(LOG_INFO, "ShutdownEngine - objects");
  LogPrintf(LOG_INFO, "ShutdownEngine - dealloc");
  // Writers hold their own reference: the log goes when the last one is done.
  g_pFileLog.store(nullptr);
}

HRESULT CZAVMaster::SyncStartup() {
  std::shared_ptr<platform::Event> init_complete;
  while (!(init_complete = InitCompleteEvent.load())) {
    if (engine_stopped_) break;
    std::this_thread::sleep_for(kSyncStartupPoll);
  }
  if (init_complete) init_complete->Wait();
  return start_.failed ? E_NOT_READY : S_OK;
}

bool CZAVMaster::AwaitLoaded(const std::atomic<bool>& loaded) {
  if (loaded) return true;
  const auto deadline = std::chrono::steady_clock::now() + kLoadedStateWait;
  std::shared_ptr<platform::Event> init_complete;
  while (!(init_complete = InitCompleteEvent.load())) {
    if (engine_stopped_ || std::chrono::steady_clock::now() >= deadline) return loaded;
    std::this_thread::sleep_for(kLoadedStatePoll);
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  init_complete->WaitFor(static_cast<uint32_t>(std::max<int64_t>(left.count(), 0)));
  return loaded;
}
