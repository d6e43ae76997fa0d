// CSyncActionsDatabase: table per user, bound values, tags and acknowledgements.
#include "host/sync_actions_database.h"

#include <optional>

#include "common/auto_cs_lock.h"
#include "common/path_utils.h"
#include "platform/uuid.h"

namespace {

constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS %s (SyncId TEXT, FileId TEXT, ActionType INTEGER, "
    "SourceName TEXT, TargetName TEXT, Filesize INTEGER, CreateDate INTEGER, "
    "AccessDate INTEGER, ModifyDate INTEGER, Hash TEXT, MetaData TEXT, TransactionId TEXT, "
    "Flags INTEGER, PRIMARY KEY (SyncId, FileId));";
constexpr char kDropTable[] = "DROP TABLE %s;";
constexpr char kInsert[] =
    "INSERT INTO %s (SyncId, FileId, ActionType, SourceName, TargetName, Filesize, "
    "CreateDate, AccessDate, ModifyDate, Hash, MetaData, Flags) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr char kSelect[] = "SELECT * FROM %s ORDER BY SyncId ASC;";
constexpr char kTag[] = "UPDATE %s SET TransactionId = ? WHERE SyncId = ? AND FileId = ?;";
constexpr char kDeleteTransaction[] = "DELETE FROM %s WHERE TransactionId = ?;";
// The ids from the lowest of 18 digits up, latest first, along the key's index.
constexpr char kSelectTimestampIds[] =
    "SELECT SyncId FROM %s WHERE SyncId BETWEEN '000000000000000000' AND ? "
    "ORDER BY SyncId DESC;";
constexpr char kSelectFileId[] = "SELECT 1 FROM %s WHERE FileId = ? LIMIT 1;";
constexpr char kSelectAction[] =
    "SELECT 1 FROM %s WHERE ActionType = ? AND FileId = ? AND SourceName = ? AND TargetName = ? "
    "LIMIT 1;";

// No user's table: those are named "u" and a GUID.
constexpr char kCreateIntents[] =
    "CREATE TABLE IF NOT EXISTS renameintents (UserId TEXT, Root TEXT, Source TEXT, "
    "Target TEXT, ActionType INTEGER, SourceName TEXT, TargetName TEXT, "
    "PRIMARY KEY (UserId, Root, Source, Target, ActionType));";
constexpr char kInsertIntent[] =
    "INSERT OR REPLACE INTO renameintents (UserId, Root, Source, Target, ActionType, "
    "SourceName, TargetName) VALUES (?, ?, ?, ?, ?, ?, ?);";
constexpr char kSelectIntent[] =
    "SELECT 1 FROM renameintents WHERE UserId = ? AND Root = ? AND Source = ? AND Target = ? "
    "AND ActionType = ?;";
constexpr char kDeleteIntent[] =
    "DELETE FROM renameintents WHERE UserId = ? AND Root = ? AND Source = ? AND Target = ? "
    "AND ActionType = ?;";
constexpr char kSelectIntents[] =
    "SELECT UserId, Root, Source, Target, ActionType, SourceName, TargetName "
    "FROM renameintents ORDER BY rowid;";
// Made at every open, so a database from before it gains it too.
constexpr char kCreateSettled[] =
    "CREATE TABLE IF NOT EXISTS settledrenames (UserId TEXT PRIMARY KEY, Root TEXT, "
    "Source TEXT, Target TEXT, ActionType INTEGER);";
constexpr char kInsertSettled[] =
    "INSERT OR REPLACE INTO settledrenames (UserId, Root, Source, Target, ActionType) "
    "VALUES (?, ?, ?, ?, ?);";
constexpr char kSelectSettled[] =
    "SELECT Root, Source, Target, ActionType FROM settledrenames WHERE UserId = ?;";
constexpr char kDeleteSettled[] = "DELETE FROM settledrenames WHERE UserId = ?;";

int64_t Bits(uint64_t value) { return static_cast<int64_t>(value); }

// The values that name one intent, in the order of the statements above.
SqlParameters IntentKey(const RenameIntent& intent) {
  return {intent.user_id, intent.root, intent.source, intent.target,
          int64_t{intent.action_type}};
}

}  // namespace

platform::Status CSyncActionsDatabase::Initialize(const std::string& folder,
                                                  const std::string& file_name) {
  CAutoCsLock hold(lock());
  if (IsOpen()) return platform::Status::Ok();
  std::string path = folder;
  AppendPathComponent(path, file_name, true);
  platform::Status status = Open(path);
  if (status.ok()) log_sync_.SetDatabase(path);
  if (status.ok()) {
    // A commit reaches the log file before the call returns, so a queued
    // action survives the process being killed; one sync per checkpoint, and
    // one for the commits before each SyncCommits, which answers wait for.
    // A group's action changes the last pages of every member's table: small
    // pages keep that commit small (a file made earlier keeps its size), and
    // as the same pages recur in the log, copying them back every 40000
    // pages (about 40 MB) rather than 1000 copies each far less often.
    for (const char* pragma :
         {"PRAGMA page_size = 1024;", "PRAGMA journal_mode = WAL;", "PRAGMA synchronous = NORMAL;",
          "PRAGMA wal_autocheckpoint = 40000;", kCreateIntents, kCreateSettled}) {
      if (status.ok()) status = Execute(pragma);
    }
  }
  return status;
}

std::string CSyncActionsDatabase::GetUserTableName(const std::string& user_id) {
  std::optional<platform::Uuid> uuid = platform::UuidFromString(user_id);
  if (!uuid || platform::UuidToString(*uuid) != user_id) return std::string();
  std::string name = "u" + user_id;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

platform::Result<std::string> CSyncActionsDatabase::WithUserTable(const std::string& statement,
                                                                  const std::string& user_id) {
  std::string name = GetUserTableName(user_id);
  // Such an id has no table, as a user whose table is missing.
  if (name.empty()) {
    return platform::Status::Failed("queue", user_id, "not a user id",
                                    platform::Status::Kind::kNotFound);
  }
  std::string result = statement;
  // Hex digits and "_" only, so the brackets cannot be closed from inside.
  result.replace(result.find("%s"), 2, "[" + name + "]");
  return result;
}

platform::Status CSyncActionsDatabase::CreateUserTable(const std::string& user_id) {
  platform::Result<std::string> statement = WithUserTable(kCreateTable, user_id);
  return statement.ok() ? Execute(*statement) : statement.status();
}

platform::Status CSyncActionsDatabase::DropUserTable(const std::string& user_id) {
  platform::Result<std::string> statement = WithUserTable(kDropTable, user_id);
  return statement.ok() ? Execute(*statement) : statement.status();
}

platform::Status CSyncActionsDatabase::AddAction(const std::string& user_id,
                                                 const SyncAction& action) {
  platform::Result<std::string> statement = WithUserTable(kInsert, user_id);
  if (!statement.ok()) return statement.status();
  // Kept: a group's action inserts into every member's table in turn. A key
  // already queued counts as added; its first row stays.
  platform::Status added = ExecuteKept(
      *statement,
      {action.SyncId, action.FileId, int64_t{action.ActionType}, action.SourceName,
       action.TargetName, Bits(action.Filesize), Bits(action.CreateDate), Bits(action.AccessDate),
       Bits(action.ModifyDate), action.Hash, action.MetaData, Bits(action.Flags)});
  return added.IsExists() ? platform::Status::Ok() : added;
}

platform::Result<std::unique_ptr<SqlQueryResult>> CSyncActionsDatabase::QueryActions(
    const std::string& user_id) {
  platform::Result<std::string> statement = WithUserTable(kSelect, user_id);
  if (!statement.ok()) return statement.status();
  return Query(*statement);
}

bool CSyncActionsDatabase::ReadNextAction(SqlQueryResult* query, const std::string& user_id,
                                          const std::string* transaction_id,
                                          SyncAction* action) {
  CAutoCsLock hold(lock());
  action->SyncId.clear();
  if (query == nullptr || !IsOpen() || !query->HasRow()) return false;
  action->SyncId = query->ColumnText(0);
  action->FileId = query->ColumnText(1);
  action->ActionType = static_cast<int32_t>(query->ColumnInt64(2));
  action->SourceName = query->ColumnText(3);
  action->TargetName = query->ColumnText(4);
  action->Filesize = static_cast<uint64_t>(query->ColumnInt64(5));
  action->CreateDate = static_cast<uint64_t>(query->ColumnInt64(6));
  action->AccessDate = static_cast<uint64_t>(query->ColumnInt64(7));
  action->ModifyDate = static_cast<uint64_t>(query->ColumnInt64(8));
  action->Hash = query->ColumnText(9);
  action->MetaData = query->ColumnText(10);
  query->Step();
  if (transaction_id != nullptr) TagAction(user_id, *transaction_id, *action);
  return !action->SyncId.empty();
}

void CSyncActionsDatabase::TagAction(const std::string& user_id, const std::string& transaction_id,
                                     const SyncAction& action) {
  platform::Result<std::string> tag = WithUserTable(kTag, user_id);
  // An untagged action outlives the acknowledgement and is handed out again.
  if (tag.ok()) (void)Execute(*tag, {transaction_id, action.SyncId, action.FileId});
}

bool CSyncActionsDatabase::HoldsFileAction(const std::string& user_id,
                                           const std::string& file_id) {
  return HasRow(kSelectFileId, user_id, {file_id});
}

bool CSyncActionsDatabase::HoldsAction(const std::string& user_id, const SyncAction& action) {
  return HasRow(kSelectAction, user_id,
                {int64_t{action.ActionType}, action.FileId, action.SourceName, action.TargetName});
}

bool CSyncActionsDatabase::HasRow(const std::string& statement, const std::string& user_id,
                                  const SqlParameters& values) {
  platform::Result<std::string> query = WithUserTable(statement, user_id);
  if (!query.ok()) return false;
  CAutoCsLock hold(lock());
  platform::Result<std::unique_ptr<SqlQueryResult>> rows = Query(*query, values);
  if (!rows.ok()) return false;
  bool held = (*rows)->HasRow();
  FreeResult(std::move(rows).value());
  return held;
}

platform::Result<std::string> CSyncActionsDatabase::LatestTimestampId(
    const std::string& user_id, const std::string& latest) {
  platform::Result<std::string> statement = WithUserTable(kSelectTimestampIds, user_id);
  if (!statement.ok()) return statement.status();
  CAutoCsLock hold(lock());
  platform::Result<std::unique_ptr<SqlQueryResult>> rows = Query(*statement, {latest});
  if (!rows.ok()) return rows.status();
  std::string id;
  // Shorter ids and ones of 18 digits that name no time sort among them.
  for (; (*rows)->HasRow(); (*rows)->Step()) {
    std::string queued = (*rows)->ColumnText(0);
    if (TimestampMilliseconds(queued)) {
      id = std::move(queued);
      break;
    }
  }
  platform::Status read = (*rows)->step_status();
  FreeResult(std::move(rows).value());
  if (!read.ok()) return read;
  return id;
}

platform::Status CSyncActionsDatabase::DeleteTransaction(const std::string& user_id,
                                                         const std::string& transaction_id) {
  platform::Result<std::string> statement = WithUserTable(kDeleteTransaction, user_id);
  return statement.ok() ? Execute(*statement, {transaction_id}) : statement.status();
}

platform::Status CSyncActionsDatabase::AddRenameIntent(const RenameIntent& intent) {
  CAutoCsLock hold(lock());
  // The move follows at once, and the file system may keep it before a log
  // that waits for its checkpoint; the next commit is synced at its end.
  platform::Status status = Execute("PRAGMA synchronous = FULL;");
  if (!status.ok()) return status;
  SqlParameters values = IntentKey(intent);
  values.insert(values.end(), {intent.source_name, intent.target_name});
  status = Execute(kInsertIntent, values);
  platform::Status restored = Execute("PRAGMA synchronous = NORMAL;");
  return status.ok() ? restored : status;
}

platform::Result<bool> CSyncActionsDatabase::HoldsRenameIntent(const RenameIntent& intent) {
  CAutoCsLock hold(lock());
  platform::Result<std::unique_ptr<SqlQueryResult>> rows = Query(kSelectIntent, IntentKey(intent));
  if (!rows.ok()) return rows.status();
  platform::Status read = (*rows)->step_status();
  bool held = (*rows)->HasRow();
  FreeResult(std::move(rows).value());
  if (!read.ok()) return read;
  return held;
}

platform::Status CSyncActionsDatabase::RemoveRenameIntent(const RenameIntent& intent) {
  return Execute(kDeleteIntent, IntentKey(intent));
}

platform::Result<std::vector<RenameIntent>> CSyncActionsDatabase::RenameIntents() {
  CAutoCsLock hold(lock());
  platform::Result<std::unique_ptr<SqlQueryResult>> rows = Query(kSelectIntents);
  if (!rows.ok()) return rows.status();
  std::vector<RenameIntent> intents;
  for (; (*rows)->HasRow(); (*rows)->Step()) {
    RenameIntent& intent = intents.emplace_back();
    intent.user_id = (*rows)->ColumnText(0);
    intent.root = (*rows)->ColumnText(1);
    intent.source = (*rows)->ColumnText(2);
    intent.target = (*rows)->ColumnText(3);
    intent.action_type = static_cast<int32_t>((*rows)->ColumnInt64(4));
    intent.source_name = (*rows)->ColumnText(5);
    intent.target_name = (*rows)->ColumnText(6);
  }
  platform::Status read = (*rows)->step_status();
  FreeResult(std::move(rows).value());
  if (!read.ok()) return read;
  return intents;
}

platform::Status CSyncActionsDatabase::RecordSettledRename(const RenameIntent& intent) {
  return Execute(kInsertSettled, IntentKey(intent));
}

platform::Result<bool> CSyncActionsDatabase::TakeSettledRename(const RenameIntent& intent) {
  CAutoCsLock hold(lock());
  platform::Result<std::unique_ptr<SqlQueryResult>> rows = Query(kSelectSettled, {intent.user_id});
  if (!rows.ok()) return rows.status();
  bool found = (*rows)->HasRow();
  bool same = found && (*rows)->ColumnText(0) == intent.root &&
              (*rows)->ColumnText(1) == intent.source && (*rows)->ColumnText(2) == intent.target &&
              (*rows)->ColumnInt64(3) == intent.action_type;
  platform::Status read = (*rows)->step_status();
  FreeResult(std::move(rows).value());
  if (!read.ok()) return read;
  // Most requests find none, and write nothing.
  if (!found) return false;
  if (platform::Status taken = Execute(kDeleteSettled, {intent.user_id}); !taken.ok()) {
    return taken;
  }
  return same;
}
