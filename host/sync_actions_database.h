// CSyncActionsDatabase: the per-user queues of sync actions, one table each.
#ifndef HOST_SYNC_ACTIONS_DATABASE_H_
#define HOST_SYNC_ACTIONS_DATABASE_H_

#include <memory>
#include <string>
#include <vector>

#include "common/sqlite_database.h"
#include "common/sqlite_log_sync.h"
#include "host/sync_action.h"

// What a sync rename records before it moves anything, kept until its group
// action is queued: the user, the path of its storage root (the folder of the
// group that is told, named by the group's id), the source and target below
// that root, and the action's type and client names.
struct RenameIntent {
  std::string user_id;
  std::string root;
  std::string source;
  std::string target;
  int32_t action_type = 0;  // SAT_FileRenamed or SAT_FolderRenamed
  std::string source_name;
  std::string target_name;
};

class CSyncActionsDatabase : public CSqliteDatabase {
 public:
  // Opens folder/file_name unless open already, with the table of rename
  // intents.
  platform::Status Initialize(const std::string& folder, const std::string& file_name);

  // "u" and the id with "-" as "_". The name is written into statements, so
  // only an id in lower-case GUID form makes one; any other gives "".
  static std::string GetUserTableName(const std::string& user_id);

  // Each fails as not found for a user without a table and for an id that
  // makes no table name; a refused duplicate row counts as added.
  platform::Status CreateUserTable(const std::string& user_id);
  platform::Status DropUserTable(const std::string& user_id);
  platform::Status AddAction(const std::string& user_id, const SyncAction& action);

  // The user's rows by ascending SyncId, standing on the first; fails when
  // the user has no table. Give it back through FreeResult.
  platform::Result<std::unique_ptr<SqlQueryResult>> QueryActions(const std::string& user_id);

  // Reads the current row into *action and advances; with a transaction id,
  // tags the row read with it. False after the last row. A batch read inside
  // RunInTransaction commits its tags together.
  bool ReadNextAction(SqlQueryResult* query, const std::string& user_id,
                      const std::string* transaction_id, SyncAction* action);
  // Tags an action read without a transaction id, once it is handed out.
  void TagAction(const std::string& user_id, const std::string& transaction_id, const SyncAction& action);

  // Whether the user's queue holds an action for this file id.
  bool HoldsFileAction(const std::string& user_id, const std::string& file_id);
  // Whether it holds an action of the same type, file id and names.
  bool HoldsAction(const std::string& user_id, const SyncAction& action);

  // The latest SyncId of the 18-digit time form queued for the user, up to
  // `latest` (an id of that form); "" when there is none. Other ids are
  // passed over.
  platform::Result<std::string> LatestTimestampId(const std::string& user_id,
                                                  const std::string& latest);

  // Deletes the rows that still carry this transaction id.
  platform::Status DeleteTransaction(const std::string& user_id, const std::string& transaction_id);

  // Records the intent, synced to the disk before it returns (where queued
  // actions wait for the next checkpoint), so that it outlives a power loss
  // after the move. An equal intent is replaced. Not inside a transaction.
  platform::Status AddRenameIntent(const RenameIntent& intent);
  // Whether an intent of the same user, root, source, target and type is
  // recorded.
  platform::Result<bool> HoldsRenameIntent(const RenameIntent& intent);
  // Removes the intent of the same user, root, source, target and type.
  platform::Status RemoveRenameIntent(const RenameIntent& intent);
  // Every recorded intent, oldest first.
  platform::Result<std::vector<RenameIntent>> RenameIntents();

  // Keeps the user, root, source, target and type of a rename the start
  // settled, one for each user: a later one replaces it.
  platform::Status RecordSettledRename(const RenameIntent& intent);
  // Removes the settled rename kept for the intent's user; whether it was this
  // very rename (same root, source, target and type).
  platform::Result<bool> TakeSettledRename(const RenameIntent& intent);

  // Commits reach the disk only at checkpoints: this makes durable every
  // commit that returned before the call, one sync serving the calls that
  // come together, outside the database's lock.
  platform::Status SyncCommits() { return log_sync_.Sync(); }

 private:
  // The statement with the user's quoted table name in place of "%s";
  // fails as not found when the id makes no table name.
  static platform::Result<std::string> WithUserTable(const std::string& statement,
                                                     const std::string& user_id);
  // Whether the query, on the user's table, finds a row; false when the user
  // has no table.
  bool HasRow(const std::string& statement, const std::string& user_id,
              const SqlParameters& values);

  SqliteLogSync log_sync_;
};

#endif  // HOST_SYNC_ACTIONS_DATABASE_H_
