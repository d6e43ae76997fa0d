// SqliteLogSync: one sync of the log for the calls that wait together.
#include "common/sqlite_log_sync.h"

#include <cerrno>

#include "platform/fail_stop.h"
#include "platform/file_system.h"

void StopAfterFailedLogSync(const std::string& log_path, const std::string& failure) {
  platform::FailStop("Stopping: commits to " + log_path + " may be lost, its sync failed (" + failure +
                     "); the next start recovers from what the disk holds");
}

void SqliteLogSync::SetDatabase(const std::string& database_path) {
  platform::MutexLock hold(&lock_);
  log_path_ = database_path + "-wal";
  folder_ = platform::ParentOf(database_path);
  entry_synced_ = false;
}

platform::Status SqliteLogSync::Sync() {
  const uint64_t call = calls_.fetch_add(1, std::memory_order_acq_rel) + 1;
  platform::MutexLock hold(&lock_);
  if (!lost_.ok()) return lost_;
  // A sync that started after this call was numbered covers its commits.
  if (synced_through_ >= call) return platform::Status::Ok();
  const uint64_t covered = calls_.load(std::memory_order_acquire);
  platform::Status synced = SyncLog();
  if (synced.ok()) synced_through_ = covered;
  return synced;
}

platform::Status SqliteLogSync::SyncLog() {
  if (log_path_.empty()) return platform::Status::Ok();
  platform::Result<platform::File> log = platform::File::Open(log_path_, platform::File::Mode::kRead);
  if (!log.ok()) {
    // No log: nothing was committed to one since the database was opened,
    // and the next one is a new entry.
    entry_synced_ = false;
    return log.status().code() == ENOENT ? platform::Status::Ok() : log.status();
  }
  platform::Status synced = log->SyncData();
  if (synced.ok() && !entry_synced_) {
    synced = platform::SyncFolder(folder_);
    entry_synced_ = synced.ok();
  }
  if (!synced.ok()) {
    lost_ = synced;
    StopAfterFailedLogSync(log_path_, synced.ToString());
  }
  return synced;
}
