// Tests of the engine: start and stop with the worker, unclean stops, failed starts.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/auto_cs_lock.h"
#include "common/file_log.h"
#include "common/xml_document.h"
#include "host/host_config.h"
#include "host/user.h"
#include "host/work_folder.h"
#include "host/zav_master.h"
#include "platform/config_store.h"
#include "platform/file_system.h"
#include "platform/system_paths.h"
#include "testing/history_events.h"
#include "testing/master_counts.h"
#include "testing/test_folder.h"
#include "testing/test_system_root.h"

namespace {

using platform::ComPtr;

// Runs real engines against a temporary system root, so settings, databases and log are the files
// a host would use. StartEngine returns once the worker has signalled its init event, and
// ShutdownEngine joins the worker, so what the exit work wrote can be read from disk right
// afterwards. The recount of storage comes after that signal and has to be polled for. Runs share
// nothing but what is on disk, so a second master on the same data folder plays the part of a
// restart. The log pointer is global to the process, so the tests run one engine at a time.
class EngineTest : public ::testing::Test {
 protected:
  // Everything here has to be in place before StartEngine, because the worker resolves the data
  // folder and the module folder as its first step.
  void SetUp() override {
    data_ = root_.path() + "/data/";
    ASSERT_TRUE(platform::WriteConfigValue(platform::ConfigScope::kMachine, kHostConfigKey,
                                           "DataFolder", data_));
    std::string product;
    platform::Result<std::string> product_read = platform::ReadWholeFile(ZAV_PRODUCT_INFO_FILE);
    ASSERT_TRUE(product_read.ok()) << product_read.status().ToString();
    if (product_read.ok()) product = std::move(product_read).value();
    // Each test gets its own copy of the product information, so one of them can delete it to make
    // the start fail.
    ASSERT_TRUE(platform::ReplaceFileAtomically(module_ / "zavserve.bml", product).ok());
    module_folder_.emplace(module_.path());
  }

  // Uses EXPECT rather than ASSERT, which returns without a value and so does not compile in a
  // function that returns one.
  ComPtr<CZAVMaster> NewMaster() {
    ComPtr<CZAVMaster> master;
    EXPECT_EQ(platform::CreateObject(&master), S_OK);
    return master;
  }

  // Reads the file on disk and not the master's memory, so it shows what a later run would find. A
  // file that does not load gives "(missing)", which matches neither "0" nor "1" and keeps a
  // polling caller waiting.
  std::string SettingText(const char* name) {
    NvXml::CXmlDocument document;
    std::string text = "(missing)";
    if (document.LoadFile(data_ + "zavs.xml")) {
      document.GetRootElement()->GetChild(name, 0)->GetText(&text);
    }
    return text;
  }

  // Starts an engine on the data folder and stops it; the events it recorded.
  std::vector<int64_t> RunOnce() {
    ComPtr<CZAVMaster> master = NewMaster();
    EXPECT_TRUE(master->StartEngine().ok());
    master->ShutdownEngine();
    // Read after the join, since the worker records ENID_Shutdown as part of its exit work. The
    // local reference keeps the master alive once ShutdownEngine has released the engine's own.
    return RecordedEventIds(&master->HistoryLog);
  }

  TestSystemRoot root_;
  TestFolder module_;
  // Filled at the end of SetUp, when module_ holds its file. Being declared after module_, it is
  // destroyed first, so the override ends before the folder it names goes.
  std::optional<platform::ScopedExecutableFolder> module_folder_;
  std::string data_;
};

TEST_F(EngineTest, StartsLoadsAndStopsCleanly) {
  ComPtr<CZAVMaster> master = NewMaster();
  ASSERT_TRUE(master->StartEngine().ok());
  EXPECT_EQ(master->SyncStartup(), S_OK);
  EXPECT_EQ(master->DataFolder, data_);
  EXPECT_EQ(master->ProductVersion, ZAV_PROJECT_VERSION);
  std::string host_id;
  {
    // The worker is still running here, so HostId is copied under the lock that guards it.
    CAutoCsLock settings(&master->SettingsLock);
    host_id = master->HostId;
  }
  EXPECT_EQ(host_id.size(), 36u);
  EXPECT_EQ(master->HostKey(), host_id);
  EXPECT_TRUE(platform::IsRegularFile(data_ + "Diagnostics/Caldrin.log"));
  EXPECT_TRUE(platform::IsRegularFile(data_ + "Cache/historylog.db"));
  // Saved at start, so that a crash from here on shows as an unclean stop.
  EXPECT_EQ(SettingText("Shutdown"), "0");
  EXPECT_NE(g_pFileLog.load(), nullptr);

  master->ShutdownEngine();
  EXPECT_EQ(SettingText("Shutdown"), "1");
  // A data folder without earlier settings counts as cleanly shut down, so the first start records
  // ENID_Startup and not ENID_RecoverStartup.
  EXPECT_EQ(RecordedEventIds(&master->HistoryLog),
            (std::vector<int64_t>{ENID_Startup, ENID_Shutdown}));
  EXPECT_EQ(g_pFileLog.load(), nullptr);
  EXPECT_EQ(master->StopEvent.load(), nullptr);
  EXPECT_EQ(master->SettingsMutex.load(), nullptr);

  // Callers still in flight find the engine's objects gone and skip them.
  EXPECT_EQ(master->put_Paused(VARIANT_TRUE), S_OK);
  EXPECT_EQ(master->put_Offline(VARIANT_FALSE), S_OK);
  // The settings mutex went with the engine's objects, so the flush fails and the file keeps the
  // "0" that the exit work saved, although put_Paused answered S_OK.
  EXPECT_EQ(master->FlushSettings(), E_FAIL);  // nothing saved
  EXPECT_EQ(SettingText("Paused"), "0");
  // The init event is gone by now. SyncStartup leaves its polling loop because engine_stopped_ is
  // set, and answers from the recorded outcome, which was a success.
  EXPECT_EQ(master->SyncStartup(), S_OK);
  // The thread is no longer joinable, so a second call returns 0 before it reaches Release; the
  // engine's reference is given up just once.
  EXPECT_EQ(master->ShutdownEngine(), 0u);
}

TEST_F(EngineTest, AKilledRunIsRecordedAsAnUncleanStop) {
  EXPECT_EQ(RunOnce(), (std::vector<int64_t>{ENID_Startup, ENID_Shutdown}));
  // Forked while no engine runs: RunOnce has joined its worker. A child has only the thread that
  // called fork, so a worker alive at this point would be missing there, along with any lock it
  // held.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ComPtr<CZAVMaster> master = NewMaster();
    (void)master->StartEngine();  // killed either way
    // SIGKILL cannot be caught, so neither destructors nor the worker's exit work run, and the "0"
    // saved during the start stays in the settings file.
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SettingText("Shutdown"), "0");
  std::vector<int64_t> events = RunOnce();
  EXPECT_EQ(events.back(), ENID_Shutdown);
  // Only the last two events are compared, because the history database is kept between runs and
  // may list those of the earlier runs first.
  EXPECT_EQ(events[events.size() - 2], ENID_RecoverStartup);
}

// A start that cannot load what the host needs fails with its reason, and
// every caller learns of it; the worker's exit work still runs.
TEST_F(EngineTest, WithoutProductInformationTheStartFails) {
  ASSERT_TRUE(platform::RemoveFile(module_ / "zavserve.bml").ok());
  ComPtr<CZAVMaster> master = NewMaster();
  std::atomic<HRESULT> waited{S_OK};
  // Begins before StartEngine, so it first polls for an init event that does not exist yet and
  // then waits on it. The event is set for a failed load too, or this thread would not come back.
  std::thread waiter([&] { waited = master->SyncStartup(); });
  bool settled = false;
  // Set before the start because the worker calls it while starting, and then only if nothing is
  // missing.
  master->SettleStorage = [&] { settled = true; };
  platform::Status started = master->StartEngine();
  ASSERT_FALSE(started.ok());
  EXPECT_FALSE(settled);  // no users to settle for
  EXPECT_NE(started.ToString().find("zavserve.bml"), std::string::npos) << started.ToString();
  waiter.join();
  EXPECT_EQ(waited, E_NOT_READY);
  EXPECT_EQ(master->SyncStartup(), E_NOT_READY);
  // The exit work runs without waiting for the stop.
  for (int i = 0; i < 200 && SettingText("Shutdown") != "1"; ++i) {
    // StartEngine returns while the worker is still in its exit work, so the saved flag is polled
    // for, at most 200 times 10 ms, or about two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(SettingText("Shutdown"), "1");
  ComPtr<CUser> user;
  ASSERT_EQ(platform::CreateObject(&user, master.get()), S_OK);
  // The exit work has cleared UsersLoaded, so there is no loaded list to add to and the call is
  // refused.
  EXPECT_EQ(master->AddUser(user.get()), E_NOT_READY);
  // Still needed after a failed load: the worker has ended by itself, but its thread stays
  // joinable and the engine's reference is held until this call. Destroying a joinable std::thread
  // ends the process.
  master->ShutdownEngine();
  // The startup event is recorded before the worker looks at what is missing, so a failed load
  // leaves the same pair as a normal run.
  EXPECT_EQ(RecordedEventIds(&master->HistoryLog),
            (std::vector<int64_t>{ENID_Startup, ENID_Shutdown}));
}

TEST_F(EngineTest, ADataFolderThatIsAFileFailsTheStart) {
  ASSERT_TRUE(platform::ReplaceFileAtomically(root_.path() + "/plain-file", "x").ok());
  ASSERT_TRUE(platform::WriteConfigValue(platform::ConfigScope::kMachine, kHostConfigKey,
                                         "DataFolder", root_.path() + "/plain-file"));
  ComPtr<CZAVMaster> master = NewMaster();
  EXPECT_FALSE(master->StartEngine().ok());
  EXPECT_EQ(master->SyncStartup(), E_NOT_READY);
  master->ShutdownEngine();
  std::string content;
  platform::Result<std::string> content_read =
      platform::ReadWholeFile(root_.path() + "/plain-file");
  ASSERT_TRUE(content_read.ok()) << content_read.status().ToString();
  if (content_read.ok()) content = std::move(content_read).value();
  // The worker tries to create its folders at this path before it finds that it is not a
  // directory; the file there has to survive that unchanged.
  EXPECT_EQ(content, "x");
}

// Waits, as long as a loaded machine may need, for the first recount to give
// the user `id` `used` bytes.
void WaitForRecount(CZAVMaster* master, const std::string& id, uint64_t used) {
  ComPtr<IUser> user;
  master->GetUserWithId(id, &user);
  // Leaves only this helper, so the calling test goes on after the failure is recorded.
  ASSERT_TRUE(user);
  uint64_t counted = 0;
  // Gives up after 3000 rounds of 10 ms, about 30 seconds. As counted starts at 0, an expected
  // value of 0 would pass without waiting, so callers need to expect some bytes.
  for (int i = 0; i < 3000 && counted != used; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    user->get_StorageUsed(&counted);
  }
  EXPECT_EQ(counted, used);
}

TEST_F(EngineTest, UsersAreRecountedAtStartAndLetGoAtExit) {
  std::string storage = root_.path() + "/storage";
  std::string user_id;
  {
    ComPtr<CZAVMaster> master = NewMaster();
    ASSERT_TRUE(master->StartEngine().ok());
    ComPtr<CUser> user;
    ASSERT_EQ(platform::CreateObject(&user, master.get()), S_OK);
    user->put_StorageFolder(storage);
    master->AddUser(user.get());
    master->AddIPFilteredAddressRange(IPF_BlackList, "10.0.0.1", "10.0.0.9");
    user->get_Id(&user_id);
    master->ShutdownEngine();
    // The exit work empties the lists in memory but leaves the rows, which is why the second
    // master below finds the user and the range again.
    EXPECT_EQ(UserCount(master), 0u);
    EXPECT_EQ(RangeCount(master, IPF_BlackList), 0u);
  }
  ASSERT_FALSE(user_id.empty());
  std::string folder = storage + "/" + user_id;
  // Written while no engine runs, so only the recount of the next start can find these bytes.
  ASSERT_TRUE(platform::CreateFolders(folder + "/a/b").ok());
  ASSERT_TRUE(platform::ReplaceFileAtomically(folder + "/a/one.dat", std::string(100, 'x')).ok());
  ASSERT_TRUE(platform::ReplaceFileAtomically(folder + "/a/b/two.dat", std::string(20, 'x')).ok());
  ASSERT_TRUE(platform::ReplaceFileAtomically(folder + "/a/b/meta.xml", "<m/>").ok());

  ComPtr<CZAVMaster> master = NewMaster();
  ASSERT_TRUE(master->StartEngine().ok());
  EXPECT_EQ(RangeCount(master, IPF_BlackList), 1u);
  // 100 bytes of one.dat and 20 of two.dat make 120; the four bytes of meta.xml are not counted.
  WaitForRecount(master.get(), user_id, 120);
  master->ShutdownEngine();
  EXPECT_EQ(UserCount(master), 0u);
}

// What a killed run left below the storage roots is settled with the users
// loaded, before the start completes and callers waiting for it go on.
TEST_F(EngineTest, StorageIsSettledOnceTheUsersAreLoadedBeforeTheStartCompletes) {
  {
    ComPtr<CZAVMaster> master = NewMaster();
    ASSERT_TRUE(master->StartEngine().ok());
    ComPtr<CUser> user;
    ASSERT_EQ(platform::CreateObject(&user, master.get()), S_OK);
    ASSERT_EQ(master->AddUser(user.get()), S_OK);
    master->ShutdownEngine();
  }
  ComPtr<CZAVMaster> master = NewMaster();
  int settled = 0;
  uint32_t users = 0;
  // Starts as true so that the final check fails unless the callback ran and found the event
  // unset.
  bool completed = true;
  // Runs on the worker thread. Plain variables are enough, because the worker sets the init event
  // after the callback and StartEngine waits for that event before the test reads them.
  master->SettleStorage = [&] {
    ++settled;
    users = UserCount(master);
    std::shared_ptr<platform::Event> init_complete = master->InitCompleteEvent.load();
    completed = init_complete && init_complete->IsSet();
  };
  ASSERT_TRUE(master->StartEngine().ok());
  master->ShutdownEngine();
  EXPECT_EQ(settled, 1);
  EXPECT_EQ(users, 1u);
  EXPECT_FALSE(completed);
}

// What a killed run left in the work folders of the users' roots (a user's
// own, which imports write, and a sync group's) is deleted once the start is
// complete, so that a large leftover does not hold it up, and before the
// recount; the stored files stay.
TEST_F(EngineTest, WorkLeftByAKilledRunIsClearedAfterTheStartBeforeTheRecount) {
  std::string storage = root_.path() + "/storage/";
  std::string group = "9f8e7d6c-0000-4000-8000-00000000960f";
  std::string archive_id, sync_id;
  {
    ComPtr<CZAVMaster> master = NewMaster();
    ASSERT_TRUE(master->StartEngine().ok());
    ComPtr<CUser> archive, sync;
    ASSERT_EQ(platform::CreateObject(&archive, master.get()), S_OK);
    ASSERT_EQ(platform::CreateObject(&sync, master.get()), S_OK);
    archive->put_StorageFolder(storage);
    sync->put_StorageFolder(storage);
    sync->put_UserType(UT_Sync);
    sync->put_SyncGroupId(group);
    master->AddUser(archive.get());
    master->AddUser(sync.get());
    archive->get_Id(&archive_id);
    sync->get_Id(&sync_id);
    master->ShutdownEngine();
  }
  std::vector<std::string> work;
  // Three roots get a leftover: one for each user's id and one for the group that the sync user
  // belongs to.
  for (const std::string& leaf : {archive_id, sync_id, group}) {
    work.push_back(storage + leaf + "/" + kWorkFolderName);
    ASSERT_TRUE(platform::CreateFolders(work.back() + "/cut/a").ok());
    ASSERT_TRUE(platform::ReplaceFileAtomically(work.back() + "/cut/a/x_0.dat", std::string(100, 'x')).ok());
  }
  // A stored file is a folder bearing the file's name with its data inside, so kept.txt is created
  // as a folder.
  ASSERT_TRUE(platform::CreateFolders(storage + archive_id + "/kept.txt").ok());
  ASSERT_TRUE(platform::ReplaceFileAtomically(storage + archive_id + "/kept.txt/x_0.dat", std::string(20, 'x')).ok());

  ComPtr<CZAVMaster> master = NewMaster();
  // Each file deleted there tells whether the start was complete by then.
  std::atomic<int> before_start{0}, after_start{0};
  // Called for file deletions, here on the worker thread, hence the atomic counters. Returning
  // false lets the deletion go ahead, so this only observes.
  platform::ScopedRemoveFileFailure watch([&](const std::string& path) {
    if (path.find(kWorkFolderName) != std::string::npos) {
      std::shared_ptr<platform::Event> init_complete = master->InitCompleteEvent.load();
      ++(init_complete && init_complete->IsSet() ? after_start : before_start);
    }
    return false;
  });
  ASSERT_TRUE(master->StartEngine().ok());
  // The worker clears the leftovers before it recounts, so once the 20 bytes of kept.txt show up,
  // the deletions checked below are over.
  WaitForRecount(master.get(), archive_id, 20);
  for (const std::string& folder : work) {
    EXPECT_FALSE(platform::PathExists(folder)) << folder;
    // Cuts the path after its last slash and puts the other name there, giving the sibling that
    // the start moves a leftover to. Both names have to be gone.
    std::string set_aside = folder.substr(0, folder.rfind('/') + 1) + kSetAsideWorkFolderName;
    EXPECT_FALSE(platform::PathExists(set_aside));
  }
  EXPECT_EQ(before_start, 0);
  // One x_0.dat in each of the three leftovers.
  EXPECT_EQ(after_start, 3);
  master->ShutdownEngine();
}

// A storage folder kept relative from an older version names a folder below
// the working directory, which is no user's: the start leaves the work
// folder there alone.
TEST_F(EngineTest, TheStartLeavesWorkFoldersBelowTheWorkingDirectoryAlone) {
  std::string storage = root_.path() + "/storage/";
  std::string relative_id, absolute_id;
  {
    ComPtr<CZAVMaster> master = NewMaster();
    ASSERT_TRUE(master->StartEngine().ok());
    for (std::string* id : {&relative_id, &absolute_id}) {
      ComPtr<CUser> user;
      ASSERT_EQ(platform::CreateObject(&user, master.get()), S_OK);
      user->put_StorageFolder(storage);
      ASSERT_EQ(master->AddUser(user.get()), S_OK);
      user->get_Id(id);
    }
    // Changed in the row directly, past the setter. The exit work saves statistics and not the
    // storage folder, so the relative path is what the next start loads.
    ASSERT_TRUE(master->SettingsDatabase
                    .Execute("UPDATE users SET StorageFolder = 'store' WHERE Guid = ?;",
                             {relative_id})
                    .ok());
    master->ShutdownEngine();
  }
  TestFolder working;
  std::string below_working = working / ("store/" + relative_id + "/" + kWorkFolderName + "/cut");
  ASSERT_TRUE(platform::CreateFolders(below_working).ok());
  ASSERT_TRUE(platform::ReplaceFileAtomically(below_working + "/x_0.dat", "x").ok());
  // The other user's start is watched: its leftover goes, its file is counted.
  ASSERT_TRUE(platform::CreateFolders(storage + absolute_id + "/" + kWorkFolderName + "/cut").ok());
  ASSERT_TRUE(platform::CreateFolders(storage + absolute_id + "/kept.txt").ok());
  ASSERT_TRUE(platform::ReplaceFileAtomically(storage + absolute_id + "/kept.txt/x_0.dat",
                                              std::string(20, 'x'))
                  .ok());

  struct WorkingDirectory {
    // Initialised before the constructor's body changes the directory, so it holds the old one.
    // The destructor goes back to it even when an ASSERT leaves the test early, and before the
    // folder in working is destroyed.
    std::filesystem::path before = std::filesystem::current_path();
    explicit WorkingDirectory(const std::string& path) { std::filesystem::current_path(path); }
    ~WorkingDirectory() { std::filesystem::current_path(before); }
  } in_working(working.path());
  ComPtr<CZAVMaster> master = NewMaster();
  ASSERT_TRUE(master->StartEngine().ok());
  // The relative user's folder should show no change to wait for, so the other user's recount
  // serves as the sign that the clearing pass is over.
  WaitForRecount(master.get(), absolute_id, 20);
  master->ShutdownEngine();
  EXPECT_FALSE(platform::PathExists(storage + absolute_id + "/" + kWorkFolderName));
  EXPECT_TRUE(platform::PathExists(below_working + "/x_0.dat"));
  EXPECT_FALSE(
      platform::PathExists(working / ("store/" + relative_id + "/" + kSetAsideWorkFolderName)));
}

// Statistics that cannot be saved at exit keep the row saved before, do not
// keep the other users' from being saved, and are reported in the log.
TEST_F(EngineTest, StatisticsNotSavedAtExitAreReportedAndTheRestSaved) {
  std::string refused_id, saved_id;
  {
    ComPtr<CZAVMaster> master = NewMaster();
    ASSERT_TRUE(master->StartEngine().ok());
    // Without diagnostics the worker leaves the log at LOG_OFF.
    master->put_Diagnostics(VARIANT_TRUE);  // the log file holds the report
    for (std::string* id : {&refused_id, &saved_id}) {
      ComPtr<CUser> user;
      ASSERT_EQ(platform::CreateObject(&user, master.get()), S_OK);
      ASSERT_EQ(master->AddUser(user.get()), S_OK);
      user->get_Id(id);
      user->BandwidthUsed = 5;
      user->StatsDirty = true;
      ASSERT_TRUE(master->SaveUserStats(user.get()).ok());
      // After 5 has been saved, 7 exists only in memory, marked as changed, until the exit work
      // saves it. The value found later tells which of the two writes got through.
      user->BandwidthUsed = 7;
      user->StatsDirty = true;
    }
    // The id is pasted into the text because SQLite takes no bound parameters inside a trigger.
    // Aborting the insert undoes that user's rewrite, so the row with 5 stays.
    ASSERT_TRUE(master->SettingsDatabase
                    .Execute("CREATE TRIGGER refuse BEFORE INSERT ON userstats WHEN NEW.Guid = '" +
                             refused_id + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                    .ok());
    master->ShutdownEngine();
  }
  platform::Result<std::string> log = platform::ReadWholeFile(data_ + "Diagnostics/Caldrin.log");
  ASSERT_TRUE(log.ok());
  EXPECT_NE(log->find("the statistics of 1 of 2 users were not saved"), std::string::npos) << *log;

  ComPtr<CZAVMaster> master = NewMaster();
  ASSERT_TRUE(master->StartEngine().ok());
  // The trigger is stored in the database file and outlives the run that made it, so it is dropped
  // before this run saves statistics.
  ASSERT_TRUE(master->SettingsDatabase.Execute("DROP TRIGGER refuse;").ok());
  for (auto [id, used] : {std::pair{refused_id, 5u}, std::pair{saved_id, 7u}}) {
    ComPtr<IUser> user;
    master->GetUserWithId(id, &user);
    ASSERT_TRUE(user);
    EXPECT_EQ(static_cast<CUser*>(user.get())->BandwidthUsed, used) << id;
  }
  master->ShutdownEngine();
}

TEST_F(EngineTest, AFailedStartLeavesNothingRunning) {
  ComPtr<CZAVMaster> master = NewMaster();
  {
    // Makes StartEngine throw just before it creates the thread, so its catch block has to close
    // the objects and release the engine's reference itself.
    ScopedWorkerStartFailure no_worker;
    EXPECT_FALSE(master->StartEngine().ok());
  }
  EXPECT_EQ(master->InitCompleteEvent.load(), nullptr);
  EXPECT_EQ(g_pFileLog.load(), nullptr);
  EXPECT_EQ(master->SyncStartup(), E_NOT_READY);
  // Differs from the E_FAIL that a flush gives after a normal run has stopped.
  EXPECT_EQ(master->FlushSettings(), E_NOT_READY);
  EXPECT_EQ(master->ShutdownEngine(), 0u);
}

// Calls that change the lists' rows before the engine has loaded them wait
// for the load: the user is listed once, now and after a restart.
TEST_F(EngineTest, ConcurrentAddUserBeforeTheStartWaitsForTheLoad) {
  std::string id;
  {
    ComPtr<CZAVMaster> master = NewMaster();
    ComPtr<CUser> user;
    ASSERT_EQ(platform::CreateObject(&user, master.get()), S_OK);
    user->get_Id(&id);
    std::atomic<HRESULT> added{E_FAIL};
    std::thread early([&] { added = master->AddUser(user.get()); });
    // Gives the early call time to reach its wait. Should it come later than that, the result is
    // the same and only the overlap goes untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(master->StartEngine().ok());
    early.join();
    EXPECT_EQ(added, S_OK);
    EXPECT_EQ(UserCount(master), 1u);
    master->ShutdownEngine();
  }
  ComPtr<CZAVMaster> master = NewMaster();
  ASSERT_TRUE(master->StartEngine().ok());
  ASSERT_EQ(UserCount(master), 1u);
  ComPtr<IUser> listed;
  master->GetUserWithId(id, &listed);
  EXPECT_TRUE(listed);
  master->ShutdownEngine();
}

TEST_F(EngineTest, ConcurrentSyncStartupWaitsForTheStart) {
  ComPtr<CZAVMaster> master = NewMaster();
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    master->SyncStartup();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Holds however slow the machine is, because no init event exists before StartEngine.
  EXPECT_FALSE(returned);
  ASSERT_TRUE(master->StartEngine().ok());
  // The waiter looks for the event every 500 ms, so this join may take about half a second after
  // the start.
  waiter.join();
  EXPECT_TRUE(returned);
  // Races the shutdown on purpose: the flush may find the settings mutex or find it gone, so its
  // result is not checked, only that both calls return.
  std::thread flusher([&] { master->FlushSettings(); });
  master->ShutdownEngine();
  flusher.join();
}

}  // namespace
