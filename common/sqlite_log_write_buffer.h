// A SQLite VFS that hands the frames a commit appends to the write-ahead log to the system in one write.
#ifndef COMMON_SQLITE_LOG_WRITE_BUFFER_H_
#define COMMON_SQLITE_LOG_WRITE_BUFFER_H_

// The name of a VFS layered on SQLite's default one, registered on the first
// call. SQLite writes each log frame as two system calls (its header, then
// the page); a commit that changes a page in each of a hundred tables makes
// hundreds of them, which cost more than the bytes. This VFS gathers the
// log's appends in memory and writes them when the commit frame is complete,
// so a commit has reached the file system (and survives the process being
// killed) when the statement returns. Everything else passes through, but
// for the writes platform::ScopedWriteFaults makes fail (SQLITE_FULL) and the
// folder sync of a durable deletion, made through the platform; what SQLite
// writes, creates, deletes and syncs is told to platform::ScopedUnsyncedChanges.
// Null when SQLite refused the registration.
const char* LogWriteBufferVfsName();

#endif  // COMMON_SQLITE_LOG_WRITE_BUFFER_H_
