// SqliteLogSync: group commit for a database whose write-ahead log is synced only at checkpoints.
#ifndef COMMON_SQLITE_LOG_SYNC_H_
#define COMMON_SQLITE_LOG_SYNC_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/thread_annotations.h"

// Stops the process (platform::FailStop): a sync of the log at `log_path`
// failed with `failure`, and commits to it may be lost.
void StopAfterFailedLogSync(const std::string& log_path, const std::string& failure);

// With synchronous NORMAL a commit reaches the log file but not the disk.
// Sync makes durable every commit that returned before it was called, with
// one sync of the log for all the calls that wait for one together, and
// outside the database's lock, so commits go on meanwhile. The log is synced
// through a descriptor of its own: SQLite locks the database and its shared
// memory but never the log, so closing that descriptor drops none of its locks.
//
// A failed sync may leave pages of the log unwritten that the system counts
// as written, so a later sync, which writes nothing again, can succeed all
// the same: the first failure stops the process (platform::FailStop), and
// the restart reads what the disk holds.
class SqliteLogSync {
 public:
  // The database whose log is synced; before the first Sync.
  void SetDatabase(const std::string& database_path);

  // Fails with the sync that failed, and so does every later call.
  platform::Status Sync();

 private:
  platform::Status SyncLog() REQUIRES(lock_);

  // Calls so far: each takes a number once its commits have returned.
  std::atomic<uint64_t> calls_{0};
  platform::Mutex lock_;
  std::string log_path_ GUARDED_BY(lock_);
  std::string folder_ GUARDED_BY(lock_);
  // The calls up to this number are durable.
  uint64_t synced_through_ GUARDED_BY(lock_) = 0;
  // The log's own entry in its folder, made once, is durable.
  bool entry_synced_ GUARDED_BY(lock_) = false;
  // The sync that failed, once one has.
  platform::Status lost_ GUARDED_BY(lock_);
};

#endif  // COMMON_SQLITE_LOG_SYNC_H_
