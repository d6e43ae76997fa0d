// CSqliteDatabase: open, query, free and execute under the wrapper's lock.
#include "common/sqlite_database.h"

#include <sqlite3.h>

#include <climits>

#include "common/auto_cs_lock.h"
#include "common/sqlite_failure.h"
#include "common/sqlite_log_write_buffer.h"
#include "platform/file_system.h"

namespace {

// SQLITE_OK, or the code of the first value that could not be bound.
int BindParameters(sqlite3_stmt* statement, const SqlParameters& parameters) {
  int index = 1;
  for (const SqlParameter& parameter : parameters) {
    int rc;
    if (const std::string* text = std::get_if<std::string>(&parameter)) {
      rc = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_int64(statement, index, std::get<int64_t>(parameter));
    }
    if (rc != SQLITE_OK) return rc;
    ++index;
  }
  return SQLITE_OK;
}

}  // namespace

CSqliteDatabase::~CSqliteDatabase() {
  CAutoCsLock hold(&lock_);
  for (auto& [text, statement] : kept_statements_) sqlite3_finalize(statement);
  if (open_) {
    // A result still alive keeps the connection until it is finalized.
    sqlite3_close_v2(connection_);
    connection_ = nullptr;
    open_ = false;
  }
}

platform::Status CSqliteDatabase::Open(const std::string& path) {
  CAutoCsLock hold(&lock_);
  if (open_) return platform::Status::Ok();
  // SQLite would create a missing file by the umask; the databases hold
  // passwords, so the file is made owner-only first. Fails when it exists,
  // and any other failure shows in the open below.
  (void)platform::File::Open(path, platform::File::Mode::kCreateNew);

  sqlite3* connection = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &connection, flags, LogWriteBufferVfsName());
  if (rc != SQLITE_OK) {
    platform::Status failure = SqliteFailure(connection, rc, "open", "", path);
    sqlite3_close(connection);
    return failure;
  }
  // Extended codes tell a duplicate key from other constraints.
  sqlite3_extended_result_codes(connection, 1);
  // Takes effect only on a database without tables, so an existing file keeps
  // its encoding; texts then compare as UTF-16LE bytes, like the old files.
  sqlite3_exec(connection, "PRAGMA encoding = 'UTF-16le';", nullptr, nullptr, nullptr);
  connection_ = connection;
  path_ = path;
  open_ = true;
  return platform::Status::Ok();
}

bool CSqliteDatabase::IsOpen() {
  CAutoCsLock hold(&lock_);
  return open_;
}

platform::Result<std::unique_ptr<SqlQueryResult>> CSqliteDatabase::Query(
    std::string_view statement, const SqlParameters& parameters) {
  CAutoCsLock hold(&lock_);
  if (!open_) return platform::Status::Failed("query", "", "the database is not open");
  if (statement.size() > INT_MAX) return SqliteFailure(connection_, SQLITE_TOOBIG, "prepare", "");
  sqlite3_stmt* prepared = nullptr;
  int rc = sqlite3_prepare_v2(connection_, statement.data(), static_cast<int>(statement.size()),
                              &prepared, nullptr);
  if (rc != SQLITE_OK) return SqliteFailure(connection_, rc, "prepare", statement);
  // Empty text or a lone comment prepares nothing, with SQLITE_OK.
  if (prepared == nullptr) return platform::Status::Failed("prepare", path_, "no statement");
  rc = BindParameters(prepared, parameters);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(prepared);
    return SqliteFailure(connection_, rc, "bind", statement);
  }
  return std::unique_ptr<SqlQueryResult>(new SqlQueryResult(prepared));
}

void CSqliteDatabase::FreeResult(std::unique_ptr<SqlQueryResult> result) {
  CAutoCsLock hold(&lock_);
  result.reset();
}

platform::Status CSqliteDatabase::ExecuteKept(std::string_view statement,
                                              const SqlParameters& parameters) {
  CAutoCsLock hold(&lock_);
  if (!open_) return platform::Status::Failed("execute", "", "the database is not open");
  if (statement.size() > INT_MAX) return SqliteFailure(connection_, SQLITE_TOOBIG, "prepare", "");
  auto kept = kept_statements_.find(statement);
  if (kept == kept_statements_.end()) {
    sqlite3_stmt* prepared = nullptr;
    int rc = sqlite3_prepare_v3(connection_, statement.data(), static_cast<int>(statement.size()),
                                SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    if (rc != SQLITE_OK) return SqliteFailure(connection_, rc, "prepare", statement);
    if (prepared == nullptr) return platform::Status::Failed("prepare", path_, "no statement");
    // Statements naming one of many tables would pile up: past the bound,
    // all are let go and the ones in use are kept again.
    if (kept_statements_.size() >= kMaxKeptStatements) {
      for (auto& [text, old] : kept_statements_) sqlite3_finalize(old);
      kept_statements_.clear();
    }
    kept = kept_statements_.emplace(std::string(statement), prepared).first;
  }
  sqlite3_stmt* prepared = kept->second;
  int rc = BindParameters(prepared, parameters);
  const char* operation = "bind";
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(prepared);
    operation = "step";
  }
  platform::Status status = rc == SQLITE_DONE || rc == SQLITE_ROW
                                ? platform::Status::Ok()
                                : SqliteFailure(connection_, rc, operation, statement);
  sqlite3_reset(prepared);
  sqlite3_clear_bindings(prepared);
  // A statement that yields rows has not run to its end.
  if (status.ok() && rc == SQLITE_ROW) {
    return platform::Status::Failed("step", path_, "the statement yields rows");
  }
  return status;
}

platform::Status CSqliteDatabase::Execute(std::string_view statement,
                                          const SqlParameters& parameters) {
  CAutoCsLock hold(&lock_);
  platform::Result<std::unique_ptr<SqlQueryResult>> result = Query(statement, parameters);
  if (!result.ok()) return result.status();
  platform::Status status = (*result)->step_status();
  FreeResult(std::move(result).value());
  return status;
}

platform::Status CSqliteDatabase::RunInTransaction(const std::function<platform::Status()>& work) {
  CAutoCsLock hold(&lock_);
  // A savepoint starts a transaction outside one and nests inside one.
  platform::Status status = Execute("SAVEPOINT zav_transaction;");
  if (!status.ok()) return status;
  status = work();
  if (status.ok()) status = Execute("RELEASE zav_transaction;");
  if (status.ok()) return status;
  // The work's failure is the answer; a rollback that fails too leaves the
  // transaction for SQLite to roll back when the connection closes.
  (void)Execute("ROLLBACK TO zav_transaction;");
  (void)Execute("RELEASE zav_transaction;");
  return status;
}
