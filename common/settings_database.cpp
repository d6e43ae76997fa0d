// CSettingsDatabase: opening and the tables of users, statistics, IP ranges and groups.
#include "common/settings_database.h"

#include "common/auto_cs_lock.h"
#include "common/path_utils.h"

namespace {

// Run in this order.
constexpr const char* kTableStatements[] = {
    "CREATE TABLE IF NOT EXISTS users (Guid TEXT PRIMARY KEY, AccessId TEXT, "
    "FriendlyName TEXT, Description TEXT, FriendlyPass TEXT, StorageFolder TEXT, "
    "StrFlags TEXT, Paused INTEGER, BandwidthLimit INTEGER, BandwidthRange INTEGER, "
    "StorageLimit INTEGER, CreateDate INTEGER, IntFlags INTEGER);",
    "CREATE TABLE IF NOT EXISTS userstats (Guid TEXT PRIMARY KEY, LastWriteAccess INTEGER, "
    "BandwidthLimitUsed INTEGER, StorageUsed INTEGER, NextCycleDate INTEGER, BW0 INTEGER, "
    "BW1 INTEGER, BW2 INTEGER, BW3 INTEGER, BW4 INTEGER, BW5 INTEGER, BW6 INTEGER, "
    "BW7 INTEGER, BW8 INTEGER, BW9 INTEGER, BW10 INTEGER, BW11 INTEGER, BW12 INTEGER, "
    "ST0 INTEGER, ST1 INTEGER, ST2 INTEGER, ST3 INTEGER, ST4 INTEGER, ST5 INTEGER, "
    "ST6 INTEGER, ST7 INTEGER, ST8 INTEGER, ST9 INTEGER, ST10 INTEGER, ST11 INTEGER, "
    "ST12 INTEGER);",
    "CREATE TABLE IF NOT EXISTS iprangefilters (StartIPAddress TEXT, EndIPAddress INTEGER, "
    "Type INTEGER);",
    "CREATE TABLE IF NOT EXISTS syncgroups (Guid TEXT PRIMARY KEY, FriendlyName TEXT, "
    "StorageFolder TEXT);",
};

// Fails without effect on a users table that has the column already.
constexpr char kAddSyncGroupColumn[] = "ALTER TABLE users ADD COLUMN SyncGroup TEXT;";

}  // namespace

platform::Status CSettingsDatabase::Initialize(const std::string& folder,
                                               const std::string& file_name) {
  // Held until return, so the open check, the opening and the table statements run as one step for
  // other threads taking the same lock.
  CAutoCsLock hold(lock());
  // A repeated call does nothing and ignores its arguments, even if they name another file.
  if (IsOpen()) return platform::Status::Ok();
  std::string path = folder;
  AppendPathComponent(path, file_name, true);
  platform::Status status = Open(path);
  // Stops at the first failure, and a failed Open skips the loop altogether, so the returned
  // status is that of the step that failed.
  for (size_t i = 0; status.ok() && i < std::size(kTableStatements); ++i) {
    status = Execute(kTableStatements[i]);
    // The CREATE statement for users lacks SyncGroup, so new and older files alike get it here,
    // right after the table is sure to exist. On a file that has the column the ALTER fails; its
    // result is dropped so that this expected failure does not stop the remaining tables.
    if (i == 0 && status.ok()) (void)Execute(kAddSyncGroupColumn);
  }
  return status;
}
