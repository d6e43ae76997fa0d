// Tests of the host properties: url suffix, pause and offline, product texts, log copies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_log.h"
#include "host/zav_master.h"
#include "platform/file_system.h"
#include "platform/object_model/call_context.h"
#include "testing/master_counts.h"
#include "testing/history_events.h"
#include "testing/test_folder.h"

namespace {

using platform::ComPtr;

// The tests call the host properties directly on a new master and then look at its members, its
// recorded events or the copied files. No settings file is opened or loaded: a test sets the
// members it needs itself. The fixture provides a history database in a temporary folder, because
// the pause and offline setters record events there. A test that installs the global log also
// takes it down again.
class HostPropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::CreateObject(&master_), S_OK);
    // The mask is 0 until settings are loaded; with every bit set no event id is masked out.
    master_->EventMask = ~0ull;
    ASSERT_TRUE(master_->HistoryLog.Initialize(folder_.path(), "history.db").ok());
  }

  // Declared before the master so that it is destroyed after it, while the history database may
  // still be open.
  TestFolder folder_;
  ComPtr<CZAVMaster> master_;
};

TEST_F(HostPropertiesTest, HostUrlKeepsTheSuffixOncePerCall) {
  std::string url = "unchanged";
  master_->put_HostUrl("");
  EXPECT_EQ(TextsOf(master_).HostUrl, "/ZAVWebConnect");
  master_->get_HostUrl(&url);
  EXPECT_EQ(url, "");
  // The setter does not look for an existing suffix, so the member holds two and the getter
  // removes both.
  master_->put_HostUrl("http://h/ZAVWebConnect");
  EXPECT_EQ(TextsOf(master_).HostUrl, "http://h/ZAVWebConnect/ZAVWebConnect");
  master_->get_HostUrl(&url);
  EXPECT_EQ(url, "http://h");
  master_->put_HostUrl("http://h/zavwebconnect");
  master_->get_HostUrl(&url);
  EXPECT_EQ(url, "http://h/zavwebconnect");  // the suffix is matched exactly
  // Copies are removed in one pass: the text that closes up is kept.
  master_->put_HostUrl("http://h/ZAV/ZAVWebConnectWebConnect");
  master_->get_HostUrl(&url);
  EXPECT_EQ(url, "http://h/ZAVWebConnect");
}

TEST_F(HostPropertiesTest, PauseOfflineAndCancelMoveTogether) {
  VARIANT_BOOL value = 0;
  master_->ForceCancel();
  master_->put_Paused(VARIANT_TRUE);
  EXPECT_TRUE(master_->CancelRequested);  // pausing leaves a cancel in place
  master_->get_Paused(&value);
  EXPECT_EQ(value, VARIANT_TRUE);
  // This call therefore resumes the service and records the second event of the list below.
  master_->put_Paused(1);  // only -1 is true
  EXPECT_FALSE(master_->Paused);
  EXPECT_FALSE(master_->CancelRequested);

  master_->put_Paused(VARIANT_TRUE);
  master_->ForceCancel();
  // Paused is still set from the call above, and going offline must not clear it.
  master_->put_Offline(VARIANT_TRUE);
  EXPECT_TRUE(master_->Paused);
  master_->put_Offline(VARIANT_FALSE);
  EXPECT_FALSE(master_->Paused);
  EXPECT_FALSE(master_->CancelRequested);
  master_->get_Offline(&value);
  EXPECT_EQ(value, VARIANT_FALSE);
  // Five setter calls give five events in call order; ForceCancel records none. Leaving offline is
  // recorded with the same id as leaving a pause.
  EXPECT_EQ(RecordedEventIds(&master_->HistoryLog),
            (std::vector<int64_t>{ENID_ServicePaused, ENID_ServiceResumed, ENID_ServicePaused,
                                  ENID_ServiceOffline, ENID_ServiceResumed}));
}

TEST_F(HostPropertiesTest, PauseWakesTheWorker) {
  // With automatic reset a successful wait uses up the signal, so the second wait succeeds just if
  // put_Offline signals again.
  auto wake = std::make_shared<platform::Event>(platform::Event::Reset::kAutomatic);
  master_->WakeEvent.store(wake);
  master_->put_Paused(VARIANT_TRUE);
  EXPECT_TRUE(wake->WaitFor(0));
  master_->put_Offline(VARIANT_TRUE);
  EXPECT_TRUE(wake->WaitFor(0));
}

TEST_F(HostPropertiesTest, ProductInfoAnswersKnownValuesOnly) {
  master_->FullProductName = "Full";
  master_->ProductVersion = "v 1.10-beta";
  std::string info = "untouched";
  // Neither PI_None nor a number outside the enumeration may write to the output.
  master_->GetProductInfo(PI_None, &info);
  EXPECT_EQ(info, "untouched");
  master_->GetProductInfo(static_cast<ProductInfo>(99), &info);
  EXPECT_EQ(info, "untouched");
  master_->GetProductInfo(PI_Sku, &info);
  EXPECT_EQ(info, "0");
  master_->GetProductInfo(PI_Version_Number, &info);
  EXPECT_EQ(info, "v 1.10-beta");
  master_->GetProductInfo(PI_Full_Name, &info);
  EXPECT_EQ(info, "Full");
}

TEST_F(HostPropertiesTest, NewUserUpdateIsReportedOnce) {
  VARIANT_BOOL value = 0;
  master_->NewUserUpdateAvailable = true;
  master_->get_NewUserUpdateAvailable(&value);
  EXPECT_EQ(value, VARIANT_TRUE);
  master_->get_NewUserUpdateAvailable(&value);
  EXPECT_EQ(value, VARIANT_FALSE);
}

TEST_F(HostPropertiesTest, DiagnosticsSwitchTheLogAndLogsAreCopied) {
  master_->put_Diagnostics(VARIANT_TRUE);  // no log yet: only the flag
  EXPECT_TRUE(master_->Diagnostics);
  auto log = std::make_shared<CFileLog>();
  master_->LogFilePath = folder_ / "Caldrin.log";
  // Created switched off, so the level 0 seen below must come from put_Diagnostics.
  log->Create(master_->LogFilePath, LOG_OFF, true, false, false, false, false);
  g_pFileLog.store(log);
  master_->put_Diagnostics(VARIANT_TRUE);
  EXPECT_EQ(log->GetLevel(), 0u);
  LogPrintf(LOG_INFO, "a line to copy");
  master_->put_Diagnostics(VARIANT_FALSE);
  EXPECT_EQ(log->GetLevel(), LOG_OFF);
  // The log is global and would otherwise stay in use by later tests after this folder is gone.
  g_pFileLog.store(nullptr);

  TestFolder target;
  {
    // Called over the bus by another user: the copy is that user's, for its eyes only.
    const std::string name = ":1.7";
    // The scope makes user 65534 the caller for as long as it lives, and the copy's owner is taken
    // from it.
    platform::CallerScope caller(name, 65534);
    master_->CopyDiagnosticLogs(target.path());  // ends in "/": a doubled separator
  }
  std::vector<platform::DirEntry> copies;
  platform::Result<std::vector<platform::DirEntry>> copies_read =
      platform::ListDirectory(target.path(), "BrenmoorDiagnosticLogs_*.txt");
  ASSERT_TRUE(copies_read.ok()) << copies_read.status().ToString();
  if (copies_read.ok()) copies = std::move(copies_read).value();
  ASSERT_EQ(copies.size(), 1u);
  // The time in the name varies but its width is fixed, so the length is compared instead of the
  // text.
  EXPECT_EQ(copies[0].name.size(), std::string("BrenmoorDiagnosticLogs_20260101-120000.txt").size());
  std::string copy;
  platform::Result<std::string> copy_read = platform::ReadWholeFile(target / copies[0].name);
  ASSERT_TRUE(copy_read.ok()) << copy_read.status().ToString();
  if (copy_read.ok()) copy = std::move(copy_read).value();
  EXPECT_NE(copy.find("a line to copy"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((target / copies[0].name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Giving a file to another user needs root; in a run without it the copy stays with the user
  // running the test.
  EXPECT_EQ(st.st_uid, geteuid() == 0 ? 65534u : geteuid());
  // A folder that cannot be opened ends the copy before the log is read, and the call still
  // returns S_OK.
  master_->CopyDiagnosticLogs(target / "missing-folder");  // ignored
}

TEST_F(HostPropertiesTest, AnUnusableUpdatePatternGivesNoVersion) {
  master_->LatestVersionURL = "http://127.0.0.1:1/%s";
  std::string version = "x", download = "x";
  // Both outputs start as "x", so empty text afterwards proves that the call cleared them.
  master_->IsNewVersionAvailable(&version, &download);
  EXPECT_EQ(version, "");
  EXPECT_EQ(download, "");
}

}  // namespace
