// SqliteFailure: an SQLite result code as a Status of its kind, errno where one applies.
#ifndef COMMON_SQLITE_FAILURE_H_
#define COMMON_SQLITE_FAILURE_H_

#include <string_view>

#include "platform/status.h"

struct sqlite3;

// The failure `rc` of `operation` ("prepare", "step", ...) of `statement` on
// `connection`. A full disk carries ENOSPC, an I/O failure the errno of the
// system call under it, a duplicate key EEXIST; any other failure SQLite's
// own text and its kind (busy or locked, read-only, corrupt, a missing table
// as not found). The operation names the statement's first words; the path
// is `path`, or the connection's file when it is empty.
platform::Status SqliteFailure(sqlite3* connection, int rc, std::string_view operation,
                               std::string_view statement, std::string path = {});

#endif  // COMMON_SQLITE_FAILURE_H_
