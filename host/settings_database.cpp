// CSettingsDatabase: opening and the tables of users, statistics, IP ranges and groups.
#include "host/settings_database.h"

#include "common/auto_cs_lock.h"
#include "common/path_utils.h"
#include "host/user_rows.h"

namespace {

// Made after the users' tables.
constexpr const char* kTableStatements[] = {
    "CREATE TABLE IF NOT EXISTS iprangefilters (StartIPAddress TEXT, EndIPAddress INTEGER, "
    "Type INTEGER);",
    "CREATE TABLE IF NOT EXISTS syncgroups (Guid TEXT PRIMARY KEY, FriendlyName TEXT, "
    "StorageFolder TEXT);",
};

}  // namespace

platform::Status CSettingsDatabase::Initialize(const std::string& folder,
                                               const std::string& file_name) {
  CAutoCsLock hold(lock());
  if (IsOpen()) return platform::Status::Ok();
  std::string path = folder;
  AppendPathComponent(path, file_name, true);
  platform::Status status = Open(path);
  // A commit is answered once its journal's deletion is durable too: a
  // journal found again at the next start would roll it back.
  if (status.ok()) status = Execute("PRAGMA synchronous = EXTRA;");
  if (status.ok()) status = CreateUserTables(this);
  for (size_t i = 0; status.ok() && i < std::size(kTableStatements); ++i) {
    status = Execute(kTableStatements[i]);
  }
  return status;
}
