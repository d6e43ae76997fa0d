// SqliteFailure: mapping SQLite's result codes onto errno values.
#include "common/sqlite_failure.h"

#include <sqlite3.h>

#include <cerrno>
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

// The errno a result code stands for; 0 when none does.
int ErrnoOf(sqlite3* connection, int rc) {
  int system = connection != nullptr ? sqlite3_system_errno(connection) : 0;
  switch (rc & 0xff) {
    case SQLITE_FULL:
      return system == ENOSPC || system == EDQUOT ? system : ENOSPC;
    case SQLITE_NOMEM:
      return ENOMEM;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      return system != 0 ? system : EIO;
    case SQLITE_CONSTRAINT:
      return rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE ? EEXIST : 0;
    default:
      return 0;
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
  if (int code = ErrnoOf(connection, rc); code != 0) {
    return platform::Status::FromErrno(std::move(what), std::move(path), code);
  }
  // The connection's message says more (the table, the column), when it is
  // about this failure.
  const char* detail = connection != nullptr && (sqlite3_errcode(connection) & 0xff) == (rc & 0xff)
                           ? sqlite3_errmsg(connection)
                           : sqlite3_errstr(rc);
  return platform::Status::Failed(std::move(what), std::move(path), detail);
}
