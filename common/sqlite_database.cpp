// CSqliteDatabase: open, query, free and execute under the wrapper's lock.
#include "common/sqlite_database.h"

#include <sqlite3.h>

#include <climits>

#include "common/auto_cs_lock.h"
#include "common/sqlite_log_write_buffer.h"
#include "platform/file_system.h"

namespace {

bool BindParameters(sqlite3_stmt* statement, const SqlParameters& parameters) {
  int index = 1;
  for (const SqlParameter& parameter : parameters) {
    int rc;
    if (const std::string* text = std::get_if<std::string>(&parameter)) {
      rc = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_int64(statement, index, std::get<int64_t>(parameter));
    }
    if (rc != SQLITE_OK) return false;
    ++index;
  }
  return true;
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

void CSqliteDatabase::Open(const std::string& path) {
  CAutoCsLock hold(&lock_);
  if (open_) return;
  // SQLite would create a missing file by the umask; the databases hold
  // passwords, so the file is made owner-only first. Fails when it exists.
  platform::File owner_only;
  owner_only.Open(path, platform::File::Mode::kCreateNew);
  owner_only.Close();

  sqlite3* connection = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &connection, flags, LogWriteBufferVfsName()) != SQLITE_OK) {
    sqlite3_close(connection);
    return;
  }
  // Takes effect only on a database without tables, so an existing file keeps
  // its encoding; texts then compare as UTF-16LE bytes, like the old files.
  sqlite3_exec(connection, "PRAGMA encoding = 'UTF-16le';", nullptr, nullptr, nullptr);
  connection_ = connection;
  open_ = true;
}

bool CSqliteDatabase::IsOpen() {
  CAutoCsLock hold(&lock_);
  return open_;
}

std::unique_ptr<SqlQueryResult> CSqliteDatabase::Query(std::string_view statement,
                                                       const SqlParameters& parameters) {
  CAutoCsLock hold(&lock_);
  if (!open_ || statement.size() > INT_MAX) return nullptr;
  sqlite3_stmt* prepared = nullptr;
  // Empty text or a lone comment prepares nothing, with SQLITE_OK.
  if (sqlite3_prepare_v2(connection_, statement.data(), static_cast<int>(statement.size()),
                         &prepared, nullptr) != SQLITE_OK ||
      prepared == nullptr) {
    return nullptr;
  }
  if (!BindParameters(prepared, parameters)) {
    sqlite3_finalize(prepared);
    return nullptr;
  }
  return std::unique_ptr<SqlQueryResult>(new SqlQueryResult(prepared));
}

void CSqliteDatabase::FreeResult(std::unique_ptr<SqlQueryResult> result) {
  CAutoCsLock hold(&lock_);
  result.reset();
}

bool CSqliteDatabase::ExecuteKept(std::string_view statement, const SqlParameters& parameters,
                                  bool* refused_by_constraint) {
  CAutoCsLock hold(&lock_);
  if (refused_by_constraint != nullptr) *refused_by_constraint = false;
  if (!open_ || statement.size() > INT_MAX) return false;
  auto kept = kept_statements_.find(statement);
  if (kept == kept_statements_.end()) {
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v3(connection_, statement.data(), static_cast<int>(statement.size()),
                           SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) != SQLITE_OK ||
        prepared == nullptr) {
      return false;
    }
    // Statements naming one of many tables would pile up: past the bound,
    // all are let go and the ones in use are kept again.
    if (kept_statements_.size() >= kMaxKeptStatements) {
      for (auto& [text, old] : kept_statements_) sqlite3_finalize(old);
      kept_statements_.clear();
    }
    kept = kept_statements_.emplace(std::string(statement), prepared).first;
  }
  sqlite3_stmt* prepared = kept->second;
  int step = BindParameters(prepared, parameters) ? sqlite3_step(prepared) : SQLITE_RANGE;
  bool completed = step == SQLITE_DONE;
  if (refused_by_constraint != nullptr) *refused_by_constraint = (step & 0xff) == SQLITE_CONSTRAINT;
  sqlite3_reset(prepared);
  sqlite3_clear_bindings(prepared);
  return completed;
}

bool CSqliteDatabase::Execute(std::string_view statement, const SqlParameters& parameters) {
  CAutoCsLock hold(&lock_);
  std::unique_ptr<SqlQueryResult> result = Query(statement, parameters);
  if (!result) return false;
  FreeResult(std::move(result));
  return true;
}

bool CSqliteDatabase::ExecuteCompleted(std::string_view statement,
                                       const SqlParameters& parameters) {
  CAutoCsLock hold(&lock_);
  std::unique_ptr<SqlQueryResult> result = Query(statement, parameters);
  if (!result) return false;
  bool succeeded = result->StepsSucceeded();
  FreeResult(std::move(result));
  return succeeded;
}

bool CSqliteDatabase::RunInTransaction(const std::function<bool()>& work) {
  CAutoCsLock hold(&lock_);
  // A savepoint starts a transaction outside one and nests inside one.
  if (!ExecuteCompleted("SAVEPOINT zav_transaction;")) return false;
  if (work() && ExecuteCompleted("RELEASE zav_transaction;")) return true;
  ExecuteCompleted("ROLLBACK TO zav_transaction;");
  ExecuteCompleted("RELEASE zav_transaction;");
  return false;
}
