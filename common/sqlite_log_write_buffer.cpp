// The log-buffering VFS: files that wrap the default VFS's files, and the log's pending appends.
#include "common/sqlite_log_write_buffer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "common/sqlite_log_sync.h"
#include "platform/file_system.h"
#include "platform/unsynced_changes.h"
#include "platform/write_faults.h"

namespace {

constexpr char kVfsName[] = "zav-log-write-buffer";
// Bytes gathered at most before they are written anyway.
constexpr sqlite3_int64 kMaxPending = 1 << 20;
// The default VFS writes less than 128 KiB per call.
constexpr sqlite3_int64 kMaxWrite = 64 << 10;
// A log frame header: page number, then the database size in pages, which
// only a commit frame carries.
constexpr int kFrameHeaderSize = 24;

// Standard layout, so that SQLite's sqlite3_file* and ours convert.
struct BufferedFile {
  sqlite3_file base;
  sqlite3_file* real;  // the default VFS's file, right after this struct
  const char* path;    // SQLite's name of the file, valid while it is open
  bool is_log;
  // A database's open log, and a log's database (for the shared-memory
  // barrier, which the database file receives).
  BufferedFile* log;
  BufferedFile* database;
  const char* database_name;  // a database's registration key
  // Log appends not yet written: `pending_size` bytes for offset
  // `pending_offset`.
  char* pending;
  sqlite3_int64 pending_offset;
  sqlite3_int64 pending_size;
  // The last append was a commit frame's header: its page ends the commit.
  bool commit_page_next;
};

sqlite3_vfs* real_vfs = nullptr;

// Open databases by the filename pointer SQLite gave them: SQLite names a
// database's log with the same filename object.
std::mutex databases_lock;
std::map<const char*, BufferedFile*>& OpenDatabases() {
  static auto* databases = new std::map<const char*, BufferedFile*>;
  return *databases;
}

BufferedFile* Of(sqlite3_file* file) { return reinterpret_cast<BufferedFile*>(file); }

// The unsynced-changes seam sees what SQLite changes and syncs through its
// own descriptors. A temporary file has no name and is gone when closed.
void NoteChange(const BufferedFile* file) {
  if (platform::UnsyncedChangesNoted() && file->path != nullptr) platform::NoteChangeAt(file->path);
}

int WritePending(BufferedFile* file) {
  int rc = SQLITE_OK;
  for (sqlite3_int64 done = 0; done < file->pending_size && rc == SQLITE_OK; done += kMaxWrite) {
    int amount = static_cast<int>(std::min(kMaxWrite, file->pending_size - done));
    rc = file->real->pMethods->xWrite(file->real, file->pending + done, amount,
                                      file->pending_offset + done);
  }
  file->pending_size = 0;
  file->commit_page_next = false;
  return rc;
}

int Close(sqlite3_file* handle) {
  BufferedFile* file = Of(handle);
  int written = WritePending(file);
  std::free(file->pending);
  if (file->is_log && file->database != nullptr) file->database->log = nullptr;
  if (file->log != nullptr) file->log->database = nullptr;
  if (file->database_name != nullptr) {
    std::lock_guard<std::mutex> hold(databases_lock);
    OpenDatabases().erase(file->database_name);
  }
  int rc = file->real->pMethods->xClose(file->real);
  return written != SQLITE_OK ? written : rc;
}

int Read(sqlite3_file* handle, void* data, int amount, sqlite3_int64 offset) {
  BufferedFile* file = Of(handle);
  int rc = WritePending(file);
  if (rc != SQLITE_OK) return rc;
  return file->real->pMethods->xRead(file->real, data, amount, offset);
}

int Write(sqlite3_file* handle, const void* data, int amount, sqlite3_int64 offset) {
  BufferedFile* file = Of(handle);
  if (file->path != nullptr && platform::InjectedWriteError(file->path) != 0) return SQLITE_FULL;
  NoteChange(file);
  if (!file->is_log) return file->real->pMethods->xWrite(file->real, data, amount, offset);
  const sqlite3_int64 end = file->pending_offset + file->pending_size;
  if (file->pending_size > 0 && offset >= file->pending_offset && offset + amount <= end) {
    // A frame of this transaction rewritten in place.
    std::memcpy(file->pending + (offset - file->pending_offset), data, amount);
    return SQLITE_OK;
  }
  if (file->pending_size > 0 && (offset != end || file->pending_size + amount > kMaxPending)) {
    int rc = WritePending(file);
    if (rc != SQLITE_OK) return rc;
  }
  if (amount > kMaxPending) return file->real->pMethods->xWrite(file->real, data, amount, offset);
  if (file->pending == nullptr) {
    file->pending = static_cast<char*>(std::malloc(kMaxPending));
    if (file->pending == nullptr) return SQLITE_NOMEM;
  }
  if (file->pending_size == 0) file->pending_offset = offset;
  std::memcpy(file->pending + file->pending_size, data, amount);
  file->pending_size += amount;
  if (file->commit_page_next) return WritePending(file);
  const auto* bytes = static_cast<const unsigned char*>(data);
  file->commit_page_next =
      amount == kFrameHeaderSize && (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
  return SQLITE_OK;
}

int Truncate(sqlite3_file* handle, sqlite3_int64 size) {
  BufferedFile* file = Of(handle);
  NoteChange(file);
  int rc = WritePending(file);
  return rc != SQLITE_OK ? rc : file->real->pMethods->xTruncate(file->real, size);
}

int Sync(sqlite3_file* handle, int flags) {
  BufferedFile* file = Of(handle);
  int rc = WritePending(file);
  if (rc != SQLITE_OK) return rc;
  rc = file->path != nullptr && platform::SyncFailsAt(file->path) ? SQLITE_IOERR_FSYNC
                                                                  : file->real->pMethods->xSync(file->real, flags);
  if (rc == SQLITE_OK) {
    if (file->path != nullptr) platform::NoteSyncedAt(file->path);
  } else if (file->is_log) {
    // The kernel may have dropped the pages it failed to write and take the
    // next sync, which would then vouch for commits the disk lacks.
    StopAfterFailedLogSync(file->path ? file->path : "a log", "SQLite error " + std::to_string(rc));
  }
  return rc;
}

int FileSize(sqlite3_file* handle, sqlite3_int64* size) {
  BufferedFile* file = Of(handle);
  int rc = WritePending(file);
  return rc != SQLITE_OK ? rc : file->real->pMethods->xFileSize(file->real, size);
}

int Lock(sqlite3_file* handle, int level) {
  return Of(handle)->real->pMethods->xLock(Of(handle)->real, level);
}
int Unlock(sqlite3_file* handle, int level) {
  return Of(handle)->real->pMethods->xUnlock(Of(handle)->real, level);
}
int CheckReservedLock(sqlite3_file* handle, int* reserved) {
  return Of(handle)->real->pMethods->xCheckReservedLock(Of(handle)->real, reserved);
}

int FileControl(sqlite3_file* handle, int op, void* argument) {
  BufferedFile* file = Of(handle);
  int rc = WritePending(file);
  return rc != SQLITE_OK ? rc : file->real->pMethods->xFileControl(file->real, op, argument);
}

int SectorSize(sqlite3_file* handle) {
  return Of(handle)->real->pMethods->xSectorSize(Of(handle)->real);
}
int DeviceCharacteristics(sqlite3_file* handle) {
  return Of(handle)->real->pMethods->xDeviceCharacteristics(Of(handle)->real);
}

int ShmMap(sqlite3_file* handle, int region, int size, int extend, void volatile** address) {
  sqlite3_file* real = Of(handle)->real;
  if (real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return real->pMethods->xShmMap(real, region, size, extend, address);
}
int ShmLock(sqlite3_file* handle, int offset, int count, int flags) {
  sqlite3_file* real = Of(handle)->real;
  if (real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return real->pMethods->xShmLock(real, offset, count, flags);
}
void ShmBarrier(sqlite3_file* handle) {
  BufferedFile* file = Of(handle);
  // The barrier comes before SQLite publishes new log frames to other
  // connections: they must be in the file by then. A commit has written
  // them already; this covers any other path.
  if (file->log != nullptr) WritePending(file->log);
  if (file->real->pMethods->iVersion >= 2) file->real->pMethods->xShmBarrier(file->real);
}
int ShmUnmap(sqlite3_file* handle, int remove) {
  sqlite3_file* real = Of(handle)->real;
  if (real->pMethods->iVersion < 2) return SQLITE_OK;
  return real->pMethods->xShmUnmap(real, remove);
}
int Fetch(sqlite3_file* handle, sqlite3_int64 offset, int amount, void** page) {
  BufferedFile* file = Of(handle);
  *page = nullptr;
  if (file->real->pMethods->iVersion < 3) return SQLITE_OK;
  int rc = WritePending(file);
  return rc != SQLITE_OK ? rc : file->real->pMethods->xFetch(file->real, offset, amount, page);
}
int Unfetch(sqlite3_file* handle, sqlite3_int64 offset, void* page) {
  sqlite3_file* real = Of(handle)->real;
  if (real->pMethods->iVersion < 3) return SQLITE_OK;
  return real->pMethods->xUnfetch(real, offset, page);
}

const sqlite3_io_methods kMethods = {
    3,          Close,     Read,          Write,       Truncate,   Sync,
    FileSize,   Lock,      Unlock,        CheckReservedLock,       FileControl,
    SectorSize, DeviceCharacteristics,    ShmMap,      ShmLock,    ShmBarrier,
    ShmUnmap,   Fetch,     Unfetch,
};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* handle, int flags, int* out_flags) {
  BufferedFile* file = Of(handle);
  std::memset(file, 0, sizeof(*file));
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  int existed = 1;
  if (platform::UnsyncedChangesNoted() && name != nullptr && (flags & SQLITE_OPEN_CREATE)) {
    (void)real_vfs->xAccess(real_vfs, name, SQLITE_ACCESS_EXISTS, &existed);
  }
  int rc = real_vfs->xOpen(real_vfs, name, file->real, flags, out_flags);
  if (file->real->pMethods == nullptr) return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  file->base.pMethods = &kMethods;
  file->path = name;
  if (rc != SQLITE_OK || name == nullptr) return rc;
  if (!existed) platform::NoteEntryChangeAt(name);
  std::lock_guard<std::mutex> hold(databases_lock);
  if (flags & SQLITE_OPEN_MAIN_DB) {
    file->database_name = name;
    OpenDatabases()[name] = file;
  } else if (flags & SQLITE_OPEN_WAL) {
    file->is_log = true;
    auto database = OpenDatabases().find(sqlite3_filename_database(name));
    if (database != OpenDatabases().end()) {
      file->database = database->second;
      database->second->log = file;
    }
  }
  return rc;
}

// A deletion SQLite wants durable (a rollback journal's, which commits) is
// synced through the platform, where the seam sees it.
int Delete(sqlite3_vfs*, const char* name, int sync) {
  int rc = real_vfs->xDelete(real_vfs, name, 0);
  if (rc != SQLITE_OK) return rc;
  platform::NoteEntryChangeAt(name);
  if (sync != 0 && !platform::SyncFolder(platform::ParentOf(name)).ok()) return SQLITE_IOERR_DIR_FSYNC;
  return SQLITE_OK;
}

// The rest of the VFS is the default one's.
int Access(sqlite3_vfs*, const char* name, int flags, int* result) {
  return real_vfs->xAccess(real_vfs, name, flags, result);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return real_vfs->xFullPathname(real_vfs, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return real_vfs->xDlOpen(real_vfs, name); }
void DlError(sqlite3_vfs*, int size, char* out) { real_vfs->xDlError(real_vfs, size, out); }
void (*DlSym(sqlite3_vfs*, void* library, const char* symbol))(void) {
  return real_vfs->xDlSym(real_vfs, library, symbol);
}
void DlClose(sqlite3_vfs*, void* library) { real_vfs->xDlClose(real_vfs, library); }
int Randomness(sqlite3_vfs*, int size, char* out) {
  return real_vfs->xRandomness(real_vfs, size, out);
}
int Sleep(sqlite3_vfs*, int microseconds) { return real_vfs->xSleep(real_vfs, microseconds); }
int CurrentTime(sqlite3_vfs*, double* now) { return real_vfs->xCurrentTime(real_vfs, now); }
int GetLastError(sqlite3_vfs*, int size, char* out) {
  return real_vfs->xGetLastError(real_vfs, size, out);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
  return real_vfs->xCurrentTimeInt64(real_vfs, now);
}

}  // namespace

const char* LogWriteBufferVfsName() {
  static const bool registered = [] {
    real_vfs = sqlite3_vfs_find(nullptr);
    // Version 2 members (xCurrentTimeInt64) are forwarded below.
    if (real_vfs == nullptr || real_vfs->iVersion < 2) return false;
    static sqlite3_vfs vfs = {
        2,
        static_cast<int>(sizeof(BufferedFile)) + real_vfs->szOsFile,
        real_vfs->mxPathname,
        nullptr,
        kVfsName,
        nullptr,
        Open,
        Delete,
        Access,
        FullPathname,
        DlOpen,
        DlError,
        DlSym,
        DlClose,
        Randomness,
        Sleep,
        CurrentTime,
        GetLastError,
        CurrentTimeInt64,
        nullptr,
        nullptr,
        nullptr,
    };
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  }();
  return registered ? kVfsName : nullptr;
}
