// SharedMasterTest: tests on one master the test program's tests share, with
// its three databases open in a folder of the process and every test starting
// from empty lists, empty tables and cleared flags.
#ifndef TESTING_SHARED_MASTER_H_
#define TESTING_SHARED_MASTER_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/auto_cs_lock.h"
#include "host/zav_master.h"
#include "platform/object_model/object.h"
#include "testing/test_folder.h"

class SharedMasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(master_, nullptr);
    Clear();
  }
  void TearDown() override { Clear(); }

  // The folder that holds the databases, ending in "/".
  static const std::string& CacheFolder() {
    static TestFolder folder;
    return folder.path();
  }

  // A second master on the same files, loaded as at a restart.
  static platform::ComPtr<CZAVMaster> Restart() {
    platform::ComPtr<CZAVMaster> restarted;
    EXPECT_EQ(platform::CreateObject(&restarted), S_OK);
    if (restarted) LoadAsAtStart(restarted.get());
    return restarted;
  }

  // Makes the next inserts into `table` fail until the test ends.
  void RefuseInserts(const std::string& table) {
    ASSERT_TRUE(master_->SettingsDatabase
                    .Execute("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table +
                             " BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                    .ok());
  }

  // Values of column `column` of a settings table, in row order.
  std::vector<std::string> Column(const std::string& table, const std::string& column) {
    std::vector<std::string> values;
    std::unique_ptr<SqlQueryResult> rows =
        master_->SettingsDatabase.Query("SELECT " + column + " FROM " + table + ";")
            .value_or(nullptr);
    for (; rows && rows->HasRow(); rows->Step()) values.push_back(rows->ColumnText(0));
    master_->SettingsDatabase.FreeResult(std::move(rows));
    return values;
  }

  // Set before the fixture's members are made, which may be given it.
  CZAVMaster* const master_ = Shared();

 private:
  static CZAVMaster* Shared() {
    static platform::ComPtr<CZAVMaster> own = [] {
      platform::ComPtr<CZAVMaster> master;
      EXPECT_EQ(platform::CreateObject(&master), S_OK);
      return master;
    }();
    CZAVMaster* master = own.get();
    if (master != nullptr) {
      EXPECT_TRUE(master->HistoryLog.Initialize(CacheFolder(), "historylog.db").ok());
      LoadAsAtStart(master);
    }
    return master;
  }

  // Opens the settings and action databases and loads the lists, as a start
  // does: calls that change the lists wait for their load.
  static void LoadAsAtStart(CZAVMaster* master) {
    EXPECT_TRUE(master->SettingsDatabase.Initialize(CacheFolder(), "zavs.db").ok());
    EXPECT_TRUE(master->SyncActionsDatabase.Initialize(CacheFolder(), "syncactions.db").ok());
    master->LoadIPFilters();
    master->LoadUsers();
    master->LoadSyncGroups();
  }

  void Clear() {
    {
      CAutoCsLock users(&master_->UsersLock);
      master_->Users.RemoveAll();
    }
    {
      CAutoCsLock groups(&master_->SyncGroupsLock);
      master_->SyncGroups.RemoveAll();
    }
    {
      CAutoCsLock ranges(&master_->IPFilterLock);
      master_->IPWhiteList.Clear();
      master_->IPBlackList.Clear();
    }
    CSettingsDatabase& settings = master_->SettingsDatabase;
    for (const char* table : {"users", "userstats", "iprangefilters", "syncgroups"}) {
      EXPECT_TRUE(settings.Execute(std::string("DELETE FROM ") + table + ";").ok());
      EXPECT_TRUE(
          settings.Execute(std::string("DROP TRIGGER IF EXISTS refuse_") + table + ";").ok());
    }
    CSyncActionsDatabase& queues = master_->SyncActionsDatabase;
    std::vector<std::string> tables;
    std::unique_ptr<SqlQueryResult> rows =
        queues.Query("SELECT name FROM sqlite_master WHERE type = 'table';").value_or(nullptr);
    for (; rows && rows->HasRow(); rows->Step()) tables.push_back(rows->ColumnText(0));
    queues.FreeResult(std::move(rows));
    // The renames' tables are made once, when the database is opened.
    for (const std::string& table : tables) {
      bool made_at_open = table == "renameintents" || table == "settledrenames";
      std::string emptied = made_at_open ? "DELETE FROM [" : "DROP TABLE [";
      EXPECT_TRUE(queues.Execute(emptied + table + "];").ok());
    }
    EXPECT_TRUE(master_->HistoryLog.ClearAll().ok());
    master_->HistoryLog.TakeNewEventFlag();
    master_->NewUserUpdateAvailable = false;
    master_->EventMask = 0;
    master_->MaxRequestTextBytes = kDefaultMaxRequestTextBytes;
    master_->MaxRequestXmlNodes = kDefaultMaxRequestXmlNodes;
    master_->MaxAnswerBytes = kDefaultMaxAnswerBytes;
    master_->MaxHistorySearchesPerCaller = kDefaultMaxHistorySearchesPerCaller;
    master_->MaxPathDepth = kDefaultMaxPathDepth;
  }
};

#endif  // TESTING_SHARED_MASTER_H_
