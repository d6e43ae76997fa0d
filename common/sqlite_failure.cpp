// SqliteFailure: mapping SQLite's result codes onto kinds and errno values.
#include "common/sqlite_failure.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// "INSERT INTO users" of "INSERT INTO users (Guid, ...) VALUES ...".
std::string StatementHead(std::string_view statement) {
  std::string head;
  int words = 0;
  for (char c : statement) {
    if (c == '(' || c == ';' || c == '\n') break;
    if (c == ' ') {
      if (++words == 3) break;
      if (head.empty() || head.back() == ' ') continue;
    }
    head.push_back(c);
  }
  while (!head.empty() && head.back() == ' ') head.pop_back();
  return head;
}

using Kind = platform::Status::Kind;

// What a result code stands for: its kind and the errno under it (0 for none).
struct Meaning {
  Kind kind;
  int code;
};

Meaning MeaningOf(sqlite3* connection, int rc, const char* detail, bool opening) {
  int system = connection != nullptr ? sqlite3_system_errno(connection) : 0;
  switch (rc & 0xff) {
    case SQLITE_FULL:
      return {Kind::kNoSpace, system == ENOSPC || system == EDQUOT ? system : ENOSPC};
    case SQLITE_NOMEM:
      return {Kind::kOutOfMemory, ENOMEM};
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN: {
      int code = system != 0 ? system : EIO;
      Kind kind = platform::Status::KindOfErrno(code);
      // Past the open, a file the database needs that is gone (or in the
      // way) is an I/O error: not found stands for a missing table only.
      if (!opening && (kind == Kind::kNotFound || kind == Kind::kExists || kind == Kind::kLink)) {
        kind = Kind::kIOError;
      }
      return {kind, code};
    }
    case SQLITE_CONSTRAINT:
      if (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE) {
        return {Kind::kExists, EEXIST};
      }
      return {Kind::kFailed, 0};
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return {Kind::kBusy, 0};
    case SQLITE_READONLY:
      return {Kind::kReadOnly, 0};
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return {Kind::kCorruption, 0};
    case SQLITE_ERROR:
      // SQLite has no code of its own for a missing table, only this text.
      return {std::strncmp(detail, "no such table", 13) == 0 ? Kind::kNotFound : Kind::kFailed, 0};
    default:
      return {Kind::kFailed, 0};
  }
}

}  // namespace

platform::Status SqliteFailure(sqlite3* connection, int rc, std::string_view operation,
                               std::string_view statement, std::string path) {
  std::string what(operation);
  std::string head = StatementHead(statement);
  if (!head.empty()) what += " \"" + head + "\"";
  if (path.empty() && connection != nullptr) {
    const char* file = sqlite3_db_filename(connection, "main");
    if (file != nullptr) path = file;
  }
  // The connection's message says more (the table, the column), when it is
  // about this failure.
  const char* detail = connection != nullptr && (sqlite3_errcode(connection) & 0xff) == (rc & 0xff)
                           ? sqlite3_errmsg(connection)
                           : sqlite3_errstr(rc);
  Meaning meaning = MeaningOf(connection, rc, detail, operation == "open");
  // With an errno its text says why; without one SQLite's.
  return platform::Status::OfKind(meaning.kind, std::move(what), std::move(path), meaning.code,
                                  meaning.code != 0 ? std::string() : std::string(detail));
}
